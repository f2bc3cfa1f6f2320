// "Set Power Save C-state": switches the processor power-state and PCIe power-management
// setup options between two fixed presets at once. The options apply from the next boot.
#pragma once

#include "item.h"

namespace items {

// Option items the presets write, in the order they are written.
inline constexpr ItemId kSpeedStepItem = 0x0B070060;
inline constexpr ItemId kCpuCStatesItem = 0x0B070061;
inline constexpr ItemId kPackageCStateLimitItem = 0x0B070062;

class C_POWER_SAVE_C_STATE : public Item {
  public:
    using Item::Item;
    // 1 while the power-save preset is in force: package C-state limit 6 with C-states on.
    void GetItem(ItemStatus& status) override;
    // value 0 writes the default preset, any other value the power-save preset; the operation
    // bits are not looked at (every option is stored).
    void SetItem(ItemStatus& status) override;
};

}  // namespace items
