// "NVRAM" and "NVRAM_BACKUP": a volume of the NV-data file system holding the firmware's
// authenticated variable store (UEFI): the store header, then one record per non-volatile
// variable (the authenticated variable header, the UTF-16 name with its terminator, the
// data), each starting 4-byte aligned, then erased flash. The store is written whole, as the
// variable driver leaves it after reclaiming: no deleted records.
#include <algorithm>

#include "flash_image_parts.h"

namespace board::image {
namespace {

// gEfiAuthenticatedVariableGuid {AAF32C78-947B-439A-A180-2E144EC37792}.
constexpr GuidBytes kAuthenticatedStoreGuid{0x78, 0x2C, 0xF3, 0xAA, 0x7B, 0x94, 0x9A, 0x43,
                                            0xA1, 0x80, 0x2E, 0x14, 0x4E, 0xC3, 0x77, 0x92};
constexpr uint32_t kStoreHeaderSize = 28;
constexpr uint8_t kStoreFormatted = 0x5A;
constexpr uint8_t kStoreHealthy = 0xFE;

// AUTHENTICATED_VARIABLE_HEADER: start id, state, attributes, monotonic count, time stamp,
// public key index, name size, data size, vendor GUID.
constexpr uint32_t kVariableHeaderSize = 60;
constexpr uint16_t kVariableStartId = 0x55AA;
constexpr uint8_t kVariableAdded = 0x3F;  // header valid and added, on a part erased to ones
constexpr uint32_t kVariableAlignment = 4;

uint32_t AlignVariable(uint32_t at) {
    return (at + kVariableAlignment - 1) & ~(kVariableAlignment - 1);
}

}  // namespace

void WriteVariableStoreVolume(std::span<uint8_t> image, const FlashRegion& region,
                              std::span<const FirmwareVariable> variables) {
    const uint32_t store = WriteVolumeHeader(image, region, true, 0);
    const uint32_t end = region.offset + region.size;
    PutGuid(image, store, kAuthenticatedStoreGuid);
    le::Put32(image, store + 16, end - store);
    image[store + 20] = kStoreFormatted;
    image[store + 21] = kStoreHealthy;
    std::fill_n(image.begin() + store + 22, 6, uint8_t{0});

    uint32_t at = store + kStoreHeaderSize;
    for (const auto& v : variables) {
        if (!(v.attributes & kVariableNonVolatile))
            continue;
        const uint32_t nameSize = static_cast<uint32_t>(2 * (v.name.size() + 1));
        const uint64_t recordEnd = uint64_t{at} + kVariableHeaderSize + nameSize + v.data.size();
        if (recordEnd > end)
            break;  // the store is full: the rest stay in the firmware's memory only
        std::fill_n(image.begin() + at, kVariableHeaderSize, uint8_t{0});
        le::Put16(image, at, kVariableStartId);
        image[at + 2] = kVariableAdded;
        le::Put32(image, at + 4, v.attributes);
        le::Put32(image, at + 36, nameSize);
        le::Put32(image, at + 40, static_cast<uint32_t>(v.data.size()));
        PutGuid(image, at + 44, v.guid.bytes);
        uint32_t name = at + kVariableHeaderSize;
        for (char16_t c : v.name) {
            le::Put16(image, name, static_cast<uint16_t>(c));
            name += 2;
        }
        le::Put16(image, name, 0);
        std::copy(v.data.begin(), v.data.end(), image.begin() + name + 2);
        at = AlignVariable(static_cast<uint32_t>(recordEnd));
    }
}

}  // namespace board::image
