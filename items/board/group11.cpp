// Group 0x11: group header.
#include "chains.h"

namespace items {

const ItemChain kGroup11Chain{};

}  // namespace items
