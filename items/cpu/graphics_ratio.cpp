// Group 0x03: the integrated graphics ratio item.
#include "families.h"

namespace items {

// Not built yet: keeps its place in the creation order.
constinit const ItemTable kGraphicsRatioItems{};

}  // namespace items
