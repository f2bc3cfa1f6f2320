// Every item family table of the library, each defined in the file named for its family.
// A group's chain (catalogue.cpp) lists them in creation order; a family that is not built
// yet is an empty table that keeps its place in the order.
#pragma once

#include "registration.h"

namespace items {

// Group 0x00
extern const ItemTable kLibraryFlagItems;  // framework/library_flags.cpp

// Group 0x03, in creation order
extern const ItemTable kOcFieldItems;          // cpu/oc_fields.cpp: AP data and settings fields
extern const ItemTable kBaseClockItems;        // cpu/base_clock.cpp: "BCLK Frequency"
extern const ItemTable kGraphicsRatioItems;    // cpu/graphics_ratio.cpp
extern const ItemTable kCoreRatioItems;        // cpu/core_ratios.cpp: core selects and ratios
extern const ItemTable kCacheRatioItems;       // cpu/cache_ratio.cpp: ring ratio
extern const ItemTable kAvxOffsetItems;        // cpu/avx_offset.cpp
extern const ItemTable kInternalVoltageItems;  // cpu/internal_voltages.cpp: the four domains
extern const ItemTable kBoardVoltageItems;     // board/board_voltages.cpp: VRM, rails, PMICs
extern const ItemTable kAiSetupFieldItems;     // cpu/ai_setup_fields.cpp: "KELTAiSetup" fields
extern const ItemTable kVfPointItems;          // cpu/vf_points.cpp

// Group 0x04
extern const ItemTable kFanControlItems;  // fans/fan_control.cpp

// Group 0x06
extern const ItemTable kSensorItems;  // monitor/sensors.cpp

// Group 0x09
extern const ItemTable kOcProfileItems;  // power/oc_profile.cpp: "AI Overclocking", ...

// Group 0x0B, in creation order
extern const ItemTable kTurboProfileFieldItems;   // power/power_fields.cpp: 0x0B24FF00, 0x0B24FF16
extern const ItemTable kPerformanceProfileItems;  // power/oc_profile.cpp: "System Performance", ...
extern const ItemTable kPlatformOptionItems;    // power/platform_options.cpp: PCIe, ASPM, C-states
extern const ItemTable kPowerSaveCStateItems;   // power/platform_options.cpp
extern const ItemTable kPowerLimitFieldItems;   // power/power_fields.cpp: 0x0B24FF84-0x0B24FF8C
extern const ItemTable kPowerLimitItems;        // power/power_limits.cpp
extern const ItemTable kAiOptimizedFieldItems;  // power/power_fields.cpp: 0x0B24FF8D, 0x0B24FF8E
extern const ItemTable kAiOptimizedItems;       // power/oc_profile.cpp: "Set AI Optimized"

// Group 0x0E
extern const ItemTable kVrmControlItems;  // board/vrm_control.cpp

// Group 0x10
extern const ItemTable kBootItems;  // board/boot.cpp

// Group 0x13
extern const ItemTable kLightingItems;  // board/lighting.cpp

}  // namespace items
