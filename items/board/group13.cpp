// Group 0x13: lighting.
#include "chains.h"

namespace items {

const ItemChain kGroup13Chain{};

}  // namespace items
