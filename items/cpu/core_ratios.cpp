// Group 0x03: core selection and turbo ratio items of the performance and efficient cores.
#include "families.h"

namespace items {

// Not built yet: keeps its place in the creation order.
constinit const ItemTable kCoreRatioItems{};

}  // namespace items
