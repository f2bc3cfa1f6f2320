// Group 0x10: boot options.
#include "chains.h"

namespace items {

const ItemChain kGroup10Chain{};

}  // namespace items
