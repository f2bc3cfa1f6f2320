// Processor power-state, PCI Express power-management and hot-plug options of the firmware
// setup, one byte each, and "Set Power Save C-state", which switches them between two fixed
// presets at once. The options apply from the next boot.
#pragma once

#include "item_ref.h"
#include "setup_variables.h"
#include "value_backed.h"

namespace items {

inline constexpr ItemRef<CpuSetupItem, 0x0B070060> kSpeedStepOption;
inline constexpr ItemRef<CpuSetupItem, 0x0B070061> kCpuCStatesOption;
inline constexpr ItemRef<CpuSetupItem, 0x0B070062> kPackageCStateLimitOption;
inline constexpr ItemRef<SetupVariableItem, 0x0B070063> kNativePowerManagementOption;
inline constexpr ItemRef<SetupVariableItem, 0x0B070064> kNativeAspmOption;
inline constexpr ItemRef<PchSetupItem, 0x0B070065> kDmiLinkAspmOption;
inline constexpr ItemRef<PchSetupItem, 0x0B070066> kPchAspmOption;
inline constexpr ItemRef<SaSetupItem, 0x0B070067> kDmiAspmOption;
inline constexpr ItemRef<SaSetupItem, 0x0B070068> kDmiGen3AspmOption;
inline constexpr ItemRef<SaSetupItem, 0x0B070069> kPegAspmOption;
// Hot plug of PCH root ports 1 to 6.
inline constexpr ItemRef<PchSetupItem, 0x0B070070> kHotPlug1Option;
inline constexpr ItemRef<PchSetupItem, 0x0B070071> kHotPlug2Option;
inline constexpr ItemRef<PchSetupItem, 0x0B070072> kHotPlug3Option;
inline constexpr ItemRef<PchSetupItem, 0x0B070073> kHotPlug4Option;
inline constexpr ItemRef<PchSetupItem, 0x0B070074> kHotPlug5Option;
inline constexpr ItemRef<PchSetupItem, 0x0B070075> kHotPlug6Option;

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
