// Group 0x03: voltage/frequency curve point items.
#include "families.h"

namespace items {

// Not built yet: keeps its place in the creation order.
constinit const ItemTable kVfPointItems{};

}  // namespace items
