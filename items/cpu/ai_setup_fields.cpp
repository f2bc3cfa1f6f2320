// Group 0x03 internal fields of "KELTAiSetup".
#include "families.h"

namespace items {

// Not built yet: keeps its place in the creation order.
constinit const ItemTable kAiSetupFieldItems{};

}  // namespace items
