// Group 0x04: fan control items.
#include "families.h"

namespace items {

// Not built yet: keeps its place in the creation order.
constinit const ItemTable kFanControlItems{};

}  // namespace items
