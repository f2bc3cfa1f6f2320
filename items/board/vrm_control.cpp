// Group 0x0E: VRM control items.
#include "families.h"

namespace items {

// Not built yet: keeps its place in the creation order.
constinit const ItemTable kVrmControlItems{};

}  // namespace items
