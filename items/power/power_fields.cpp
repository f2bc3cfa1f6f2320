// Group 0x0B internal fields of the overclocking settings, AP data and setup variables.
#include "families.h"

namespace items {

// Not built yet: keeps its place in the creation order.
constinit const ItemTable kTurboProfileFieldItems{};
constinit const ItemTable kPowerLimitFieldItems{};
constinit const ItemTable kAiOptimizedFieldItems{};

}  // namespace items
