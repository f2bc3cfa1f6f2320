// Overclocking profile items: group 0x09, and the group 0x0B performance, turbo profile and AI
// optimized items.
#include "families.h"

namespace items {

// Not built yet: keeps its place in the creation order.
constinit const ItemTable kOcProfileItems{};
constinit const ItemTable kPerformanceProfileItems{};
constinit const ItemTable kAiOptimizedItems{};

}  // namespace items
