// Group 0x03: board VRM, auxiliary rail and DDR5 PMIC voltage items.
#include "families.h"

namespace items {

// Not built yet: keeps its place in the creation order.
constinit const ItemTable kBoardVoltageItems{};

}  // namespace items
