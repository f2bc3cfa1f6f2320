// Group 0x09: overclocking profile.
#include "chains.h"

namespace items {

const ItemChain kGroup09Chain{};

}  // namespace items
