// Group 0x03: CPU internal voltage items of the four mailbox voltage domains.
#include "families.h"

namespace items {

// Not built yet: keeps its place in the creation order.
constinit const ItemTable kInternalVoltageItems{};

}  // namespace items
