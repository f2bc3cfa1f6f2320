// Model-specific registers of the processor that the CPU items read and write.
#pragma once

#include <cstdint>

namespace items {

// Platform information: bits 15:8 maximum non-turbo ratio.
inline constexpr uint32_t MSR_PLATFORM_INFO = 0xCE;
// The turbo ratio limits are programmable.
inline constexpr uint64_t PLATFORM_INFO_PRG_TURBO_RATIO = uint64_t{1} << 28;

// Flex ratio: bits 15:8 the flex ratio, bits 19:17 the overclocking bins (7 = unlimited, as on
// an unlocked part).
inline constexpr uint32_t MSR_FLEX_RATIO = 0x194;
constexpr uint32_t FlexRatioOf(uint64_t flexRatio) {
    return static_cast<uint32_t>(flexRatio >> 8) & 0xFF;
}
constexpr bool OverclockingUnlimited(uint64_t flexRatio) {
    return ((flexRatio >> 17) & 0x7) == 0x7;
}

// Miscellaneous enable.
inline constexpr uint32_t MSR_IA32_MISC_ENABLE = 0x1A0;
inline constexpr uint64_t MSR_IA32_MISC_ENABLE_TURBO_DISABLE = uint64_t{1} << 38;  // turbo off

// Turbo ratio limits, byte i for selection index i.
inline constexpr uint32_t MSR_TURBO_RATIO_LIMIT = 0x1AD;            // performance cores
inline constexpr uint32_t MSR_SECONDARY_TURBO_RATIO_LIMIT = 0x650;  // efficient cores

// Ring ratio limits: bits 6:0 maximum, bits 14:8 minimum ring ratio.
inline constexpr uint32_t MSR_RING_RATIO_LIMIT = 0x620;
inline constexpr uint64_t kRingRatioMask = 0x7F;
inline constexpr uint32_t kRingMinimumShift = 8;

}  // namespace items
