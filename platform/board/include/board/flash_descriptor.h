// The flash descriptor of this board's 32 MiB part (the first 4 KiB of the flash, Intel's
// descriptor of the 100-series and later chipsets): which flash regions there are, and which
// of them each master (the host processor, the ME) may read and write. The chipset loads
// the region and access sections into the SPI controller at reset (FREGn, FRAP), so both
// come from this one table.
#pragma once

#include <array>
#include <cstdint>

namespace board {

struct FlashDescriptorRegion {
    const char* name;
    uint32_t base;   // flash address; the region is unused when limit < base
    uint32_t limit;  // last byte
};

// Region numbers are the descriptor's: 0 descriptor, 1 BIOS, 2 ME, 3 GbE, 4 platform data.
inline constexpr std::array<FlashDescriptorRegion, 5> kFlashDescriptorRegions{{
    {"descriptor", 0x0, 0xFFF},
    {"BIOS", 0x700000, 0x1FFFFFF},
    {"ME", 0x1000, 0x6FFFFF},
    {"GbE", 0x7FFF000, 0xFFF},            // unused
    {"platform data", 0x7FFF000, 0xFFF},  // unused
}};
inline constexpr uint32_t kDescriptorRegionSlots = 16;  // FLREG0-15

// FLREGn / FREGn: base bits 14:0 and limit bits 30:16, both in 4 KiB units. An unused region
// reads base 0x7FFF, limit 0.
constexpr uint32_t FlashRegionRegister(const FlashDescriptorRegion& region) {
    return (region.limit >> 12) << 16 | (region.base >> 12);
}
inline constexpr uint32_t kUnusedRegionRegister = 0x00007FFF;

inline constexpr uint32_t kRegionDescriptor = 0;
inline constexpr uint32_t kRegionBios = 1;
inline constexpr uint32_t kRegionMe = 2;

// Access of a master, one bit per region number: the host may read and write the BIOS
// region only; the ME may read the descriptor and its own region and write its own.
struct FlashMasterAccess {
    uint16_t read;
    uint16_t write;
};
inline constexpr FlashMasterAccess kHostAccess{1u << kRegionBios, 1u << kRegionBios};
inline constexpr FlashMasterAccess kMeAccess{1u << kRegionDescriptor | 1u << kRegionMe,
                                             1u << kRegionMe};

// FLMSTRn of the descriptor: write access bits 31:20, read access bits 19:8 (regions 0-11).
constexpr uint32_t FlashMasterRegister(const FlashMasterAccess& access) {
    return uint32_t{access.write} << 20 | uint32_t{access.read} << 8;
}

// Whether the host may read flash address `address` (the region it lies in grants it).
constexpr bool HostMayRead(uint32_t address) {
    for (uint32_t n = 0; n < kFlashDescriptorRegions.size(); ++n) {
        const auto& region = kFlashDescriptorRegions[n];
        if (region.limit >= region.base && address >= region.base && address <= region.limit)
            return (kHostAccess.read >> n) & 1;
    }
    return false;
}

}  // namespace board
