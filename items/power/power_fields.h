// Internal field items of group 0x0B: single fields of the overclocking settings, the
// firmware's processor data ("AP data") and the setup variables, read and written by the
// power, turbo profile and AI optimized items.
#pragma once

#include "item.h"

namespace items {

inline constexpr ItemId kTurboProfileField = 0x0B24FF00;        // settings 50
inline constexpr ItemId kTurboProfileIsZeroField = 0x0B24FF16;  // settings 51
inline constexpr ItemId kUserShortLimitField = 0x0B24FF84;      // settings 1220, 2 bytes
inline constexpr ItemId kCtdpPowerLimit2Field = 0x0B24FF85;     // AP data 14, 2 bytes
inline constexpr ItemId kCpuGenerationField = 0x0B24FF86;       // AP data 16
inline constexpr ItemId kPerformanceCoresField = 0x0B24FF87;    // AP data 17
inline constexpr ItemId kEfficientCoresField = 0x0B24FF88;      // AP data 18
inline constexpr ItemId kUserLongLimitField = 0x0B24FF89;       // settings 1216, 2 bytes
inline constexpr ItemId kCtdpPowerLimit1Field = 0x0B24FF8A;     // AP data 12, 2 bytes
inline constexpr ItemId kPowerSavingModeField = 0x0B24FF8B;     // AP data 19
inline constexpr ItemId kIsRplRefreshField = 0x0B24FF8C;        // AP data 20
inline constexpr ItemId kCpuSetupProfileField = 0x0B24FF8D;     // "CpuSetup" 898
inline constexpr ItemId kSaSetupProfileField = 0x0B24FF8E;      // "SaSetup" 630

}  // namespace items
