// Layout of the board's 32 MiB SPI flash, which a capsule's flash image mirrors byte for
// byte (image offset N is flash address N), and the firmware volume header test.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace fwplugin {

inline constexpr uint32_t kFlashSize = 0x2000000;
inline constexpr uint32_t kFlashBlockSize = 0x1000;
// The upper 16 MiB of the flash decode as memory below 4 GiB.
inline constexpr uint32_t kUpperHalfOffset = 0x1000000;
inline constexpr uint32_t kUpperHalfSize = 0x1000000;
inline constexpr uint64_t kUpperHalfPhysical = 0xFF000000;
// The whole 32 MiB decode window: window offset N is flash address N for the upper half.
inline constexpr uint64_t kFlashWindowPhysical = 0xFE000000;

struct FlashRegion {
    std::string_view name;
    uint32_t offset;
    uint32_t size;
};

// Searched by exact name, in table order.
inline constexpr std::array<FlashRegion, 17> FlashLayout = {{
    {"ME", 0x0, 0x700000},
    {"FV_BIOS_RECOVERY_PATH", 0x700000, 0x10000},
    {"FV_MAIN_EXTENDED", 0x710000, 0x8F0000},
    {"NVRAM", 0x1000000, 0x30000},
    {"NVRAM_BACKUP", 0x1030000, 0x30000},
    {"FV_BACKUP", 0x1060000, 0x10000},
    {"FV_EVENT_LOG", 0x1070000, 0x10000},
    {"IGD", 0x1080000, 0x10000},
    {"FV_DATA", 0x1090000, 0x200000},
    {"FV_US_MAIN", 0x1290000, 0x40000},
    {"FV_MAIN", 0x12D0000, 0x9F0000},
    {"FV_US_MR_ROM", 0x1CC0000, 0x10000},
    {"FV_BB_AFTER_MEMORY_WRAPPER", 0x1CD0000, 0xC0000},
    {"FV_FSP_S", 0x1D90000, 0x80000},
    {"FV_FSP_M", 0x1E10000, 0xE0000},
    {"FV_FSP_T", 0x1EF0000, 0x10000},
    {"FV_BB", 0x1F00000, 0x100000},
}};

// Only the first 2 MiB of "FV_MAIN_EXTENDED" is ever read or written: the extension of
// "FV_MAIN".
inline constexpr uint32_t kExtensionOffset = 0x710000;
inline constexpr uint32_t kExtensionSize = 0x200000;
// The recovery-path region, read back through the flash controller with the extension.
inline constexpr uint32_t kRecoveryOffset = 0x700000;
inline constexpr uint32_t kRecoverySize = 0x10000;

// The "SICF" area inside "FV_BACKUP".
inline constexpr uint32_t kSicfAreaOffset = 0x1064000;
inline constexpr uint32_t kSicfAreaSize = 0x4000;

// UEFI PI firmware volume header fields, from the start of the volume.
inline constexpr uint32_t kFvSignatureOffset = 40;
inline constexpr uint32_t kFvSignature = 0x4856465F;  // "_FVH"
inline constexpr uint32_t kFvHeaderLengthOffset = 48;
inline constexpr uint32_t kFvExtHeaderOffsetOffset = 52;
// In the extended header: its size.
inline constexpr uint32_t kFvExtHeaderSizeOffset = 16;

const FlashRegion* FindRegion(std::string_view name);

// Number of 4 KiB blocks a range of `length` bytes touches.
constexpr uint32_t BlockCount(uint32_t length) {
    return length / kFlashBlockSize + (length % kFlashBlockSize != 0 ? 1 : 0);
}

// True when `name` is not a region of the layout, or when `window` (the mapped 32 MiB flash
// window) holds the volume signature in that region.
bool VolumeIntact(const volatile uint8_t* window, std::string_view name);

}  // namespace fwplugin
