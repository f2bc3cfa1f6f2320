// Internal field items of group 0x0B: single fields of the overclocking settings, the
// firmware's processor data ("AP data") and the setup variables, read and written by the
// power, turbo profile and AI optimized items.
#pragma once

#include "item_ref.h"
#include "setup_variables.h"
#include "value_backed.h"

namespace items {

// Overclocking settings: the turbo profile for the next boot.
inline constexpr ItemRef<OcSettingsItem, 0x0B24FF00> kTurboProfileField;        // 50
inline constexpr ItemRef<OcSettingsItem, 0x0B24FF16> kTurboProfileIsZeroField;  // 51

// The user's package power limit settings (watts, 0 = none) and the firmware's processor
// data the power items start from.
inline constexpr ItemRef<OcSettingsItem, 0x0B24FF84> kUserShortLimitField;  // settings 1220
inline constexpr ItemRef<OcApDataItem, 0x0B24FF85> kCtdpPowerLimit2Field;   // AP data 14
inline constexpr ItemRef<OcApDataItem, 0x0B24FF86> kCpuGenerationField;     // AP data 16
inline constexpr ItemRef<OcApDataItem, 0x0B24FF87> kPerformanceCoresField;  // AP data 17
inline constexpr ItemRef<OcApDataItem, 0x0B24FF88> kEfficientCoresField;    // AP data 18
inline constexpr ItemRef<OcSettingsItem, 0x0B24FF89> kUserLongLimitField;   // settings 1216
inline constexpr ItemRef<OcApDataItem, 0x0B24FF8A> kCtdpPowerLimit1Field;   // AP data 12
inline constexpr ItemRef<OcApDataItem, 0x0B24FF8B> kPowerSavingModeField;   // AP data 19
inline constexpr ItemRef<OcApDataItem, 0x0B24FF8C> kIsRplRefreshField;      // AP data 20

// Setup options the AI optimized profile writes.
inline constexpr ItemRef<CpuSetupItem, 0x0B24FF8D> kCpuSetupProfileField;  // "CpuSetup" 898
inline constexpr ItemRef<SaSetupItem, 0x0B24FF8E> kSaSetupProfileField;    // "SaSetup" 630

// The slot behind a reference, for tables of items to call in turn.
template <auto Ref>
inline constexpr Item* const* kSlotOf = &g_itemSlot<RefType<Ref>::kId>;

}  // namespace items
