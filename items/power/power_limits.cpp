// Group 0x0B: package power and power limit items.
#include "families.h"

namespace items {

// Not built yet: keeps its place in the creation order.
constinit const ItemTable kPowerLimitItems{};

}  // namespace items
