// Group 0x03: the base clock (BCLK) frequency item.
#include "families.h"

namespace items {

// Not built yet: keeps its place in the creation order.
constinit const ItemTable kBaseClockItems{};

}  // namespace items
