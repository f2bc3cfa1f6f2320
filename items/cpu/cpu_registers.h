// Model-specific registers of the processor that the CPU items read and write.
#pragma once

#include <cstdint>

namespace items {

// Platform information: bits 15:8 maximum non-turbo ratio, bit 28 turbo ratio limits
// programmable.
inline constexpr uint32_t kMsrPlatformInfo = 0xCE;
inline constexpr uint64_t kPlatformInfoRatioLimitsProgrammable = uint64_t{1} << 28;

// Flex ratio: bits 15:8 the flex ratio, bits 19:17 the overclocking bins (7 = unlimited).
inline constexpr uint32_t kMsrFlexRatio = 0x194;
constexpr uint32_t FlexRatioOf(uint64_t flexRatio) {
    return static_cast<uint32_t>(flexRatio >> 8) & 0xFF;
}
constexpr bool OverclockingUnlimited(uint64_t flexRatio) {
    return ((flexRatio >> 17) & 0x7) == 0x7;
}

// Miscellaneous enable: bit 38 turbo disabled.
inline constexpr uint32_t kMsrMiscEnable = 0x1A0;
inline constexpr uint64_t kMiscEnableTurboDisable = uint64_t{1} << 38;

// Turbo ratio limits, byte i for selection index i: performance and efficient cores.
inline constexpr uint32_t kMsrTurboRatioLimit = 0x1AD;
inline constexpr uint32_t kMsrTurboRatioLimitEfficient = 0x650;

// Ring ratio limits: bits 6:0 maximum, bits 14:8 minimum ring ratio.
inline constexpr uint32_t kMsrRingRatioLimit = 0x620;
inline constexpr uint64_t kRingRatioMask = 0x7F;
inline constexpr uint32_t kRingMinimumShift = 8;

}  // namespace items
