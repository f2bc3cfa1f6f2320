// Group 0x13: lighting items.
#include "families.h"

namespace items {

// Not built yet: keeps its place in the creation order.
constinit const ItemTable kLightingItems{};

}  // namespace items
