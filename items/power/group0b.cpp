// Group 0x0B: performance, power limits, C-states, PCIe and ASPM.
#include "chains.h"

namespace items {

const ItemChain kGroup0BChain{};

}  // namespace items
