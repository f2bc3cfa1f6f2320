// Group 0x03: CPU ratios, base clock and voltages.
#include "chains.h"

namespace items {

const ItemChain kGroup03Chain{};

}  // namespace items
