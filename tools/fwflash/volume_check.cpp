#include "volume_check.h"

#include <cstring>

#include <fmt/format.h>

#include "byte_order/little_endian.h"
#include "flash_layout.h"
#include "updated_parts.h"

namespace tools {
namespace {

// UEFI PI firmware volume header: 64-bit FvLength at 32, "_FVH" at 40, 16-bit HeaderLength
// at 48. The fixed part is 56 bytes, followed by a block map of at least one entry and its
// terminator (8 bytes each).
constexpr uint32_t kFvLengthOffset = 32;
constexpr uint32_t kSmallestFvHeader = 56 + 8 + 8;

bool HoldsVolume(const uint8_t* region) {
    return le::Get32(region + fwplugin::kFvSignatureOffset) == fwplugin::kFvSignature;
}

std::optional<std::string> VolumeHeaderFault(const uint8_t* region, uint32_t regionSize) {
    if (!HoldsVolume(region))
        return std::string("no volume header (no \"_FVH\" signature at offset 40)");
    const uint32_t headerLength = le::Get16(region + fwplugin::kFvHeaderLengthOffset);
    const uint64_t volumeLength = le::Get64(region + kFvLengthOffset);
    if (headerLength < kSmallestFvHeader || headerLength % 2 != 0 || headerLength > regionSize) {
        return fmt::format(
            "volume header length 0x{:04X} (a volume header has an even length of 0x{:X} bytes "
            "or more, within the region)",
            headerLength, kSmallestFvHeader);
    }
    if (volumeLength < headerLength || volumeLength > regionSize) {
        return fmt::format(
            "volume length 0x{:X} does not fit the region (0x{:X} bytes, header 0x{:X})",
            volumeLength, regionSize, headerLength);
    }
    // The header's checksum field makes the 16-bit words of the header sum to 0.
    uint16_t sum = 0;
    for (uint32_t at = 0; at < headerLength; at += 2)
        sum = static_cast<uint16_t>(sum + le::Get16(region + at));
    if (sum != 0)
        return fmt::format("volume header checksum does not verify (its words sum to 0x{:04X})",
                           sum);
    return std::nullopt;
}

}  // namespace

std::optional<VolumeFault> CheckVolumes(const uint8_t* image, const uint8_t* running,
                                        uint32_t flags) {
    for (const auto& region : fwplugin::FlashLayout) {
        bool written = false;
        for (const UpdatedPart& part : UpdatedParts()) {
            if (part.offset == region.offset && part.Selected(flags, image))
                written = true;
        }
        if (!written || !HoldsVolume(running + region.offset))
            continue;
        if (auto reason = VolumeHeaderFault(image + region.offset, region.size))
            return VolumeFault{std::string(region.name), *reason};
    }
    return std::nullopt;
}

}  // namespace tools
