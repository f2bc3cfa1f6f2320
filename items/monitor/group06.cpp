// Group 0x06: hardware monitor.
#include "chains.h"

namespace items {

const ItemChain kGroup06Chain{};

}  // namespace items
