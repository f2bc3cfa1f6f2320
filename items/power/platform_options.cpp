// Group 0x0B: PCIe, ASPM and C-state option items, and the power-save C-state preset.
#include "families.h"

namespace items {

// Not built yet: keeps its place in the creation order.
constinit const ItemTable kPlatformOptionItems{};
constinit const ItemTable kPowerSaveCStateItems{};

}  // namespace items
