// Group 0x04: fan control.
#include "chains.h"

namespace items {

const ItemChain kGroup04Chain{};

}  // namespace items
