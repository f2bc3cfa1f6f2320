// Group 0x0E: VRM control.
#include "chains.h"

namespace items {

const ItemChain kGroup0EChain{};

}  // namespace items
