// Group 0x03 internal fields of the overclocking AP data and settings variables.
#include "families.h"

namespace items {

// Not built yet: keeps its place in the creation order.
constinit const ItemTable kOcFieldItems{};

}  // namespace items
