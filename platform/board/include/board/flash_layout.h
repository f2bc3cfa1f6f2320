// The board's 32 MiB SPI flash as its firmware lays it out: the descriptor and ME region in
// the lower 7 MiB, the BIOS region above. The upper 16 MiB is decoded by the chipset at the
// top of the 4 GiB space; the chipset's own registers (the SPI controller among them) sit
// in the 16 MiB below it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace board {

inline constexpr uint32_t kFlashSize = 0x2000000;
inline constexpr uint32_t kFlashBlockSize = 0x1000;
// Flash addresses from here up are also readable as memory at kFlashUpperWindowBase.
inline constexpr uint32_t kFlashUpperHalf = 0x1000000;
inline constexpr uint64_t kFlashUpperWindowBase = 0xFF000000;
// The 32 MiB stretch whose offset N is flash address N for the upper half.
inline constexpr uint64_t kFlashWindowBase = 0xFE000000;

struct FlashRegion {
    std::string_view name;
    uint32_t offset;
    uint32_t size;
    bool volume;          // begins with a firmware volume header
    bool extendedHeader;  // the volume header carries an extended header
};

inline constexpr std::array<FlashRegion, 17> kFlashLayout{{
    {"ME", 0x0, 0x700000, false, false},
    {"FV_BIOS_RECOVERY_PATH", 0x700000, 0x10000, true, false},
    {"FV_MAIN_EXTENDED", 0x710000, 0x8F0000, true, true},
    {"NVRAM", 0x1000000, 0x30000, true, false},
    {"NVRAM_BACKUP", 0x1030000, 0x30000, true, false},
    {"FV_BACKUP", 0x1060000, 0x10000, true, false},
    {"FV_EVENT_LOG", 0x1070000, 0x10000, true, false},
    {"IGD", 0x1080000, 0x10000, false, false},
    {"FV_DATA", 0x1090000, 0x200000, true, false},
    {"FV_US_MAIN", 0x1290000, 0x40000, true, false},
    {"FV_MAIN", 0x12D0000, 0x9F0000, true, true},
    {"FV_US_MR_ROM", 0x1CC0000, 0x10000, true, false},
    {"FV_BB_AFTER_MEMORY_WRAPPER", 0x1CD0000, 0xC0000, true, false},
    {"FV_FSP_S", 0x1D90000, 0x80000, true, false},
    {"FV_FSP_M", 0x1E10000, 0xE0000, true, false},
    {"FV_FSP_T", 0x1EF0000, 0x10000, true, false},
    {"FV_BB", 0x1F00000, 0x100000, true, true},
}};

// The part of "FV_MAIN_EXTENDED" the firmware uses (the extension of "FV_MAIN").
inline constexpr uint32_t kMainExtensionOffset = 0x710000;
inline constexpr uint32_t kMainExtensionSize = 0x200000;

// Board-specific records inside "FV_BACKUP" that survive an update.
inline constexpr uint32_t kSicfAreaOffset = 0x1064000;
inline constexpr uint32_t kSicfAreaSize = 0x4000;

// Offsets inside a firmware volume header (UEFI PI).
inline constexpr uint32_t kFvSignatureOffset = 40;
inline constexpr uint32_t kFvHeaderLengthOffset = 48;
inline constexpr uint32_t kFvExtHeaderOffsetOffset = 52;
inline constexpr uint32_t kFvSignature = 0x4856465F;  // "_FVH"

constexpr std::optional<FlashRegion> FindFlashRegion(std::string_view name) {
    for (const auto& region : kFlashLayout) {
        if (region.name == name)
            return region;
    }
    return std::nullopt;
}

}  // namespace board
