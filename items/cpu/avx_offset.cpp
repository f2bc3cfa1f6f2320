// Group 0x03: the AVX ratio offset item.
#include "families.h"

namespace items {

// Not built yet: keeps its place in the creation order.
constinit const ItemTable kAvxOffsetItems{};

}  // namespace items
