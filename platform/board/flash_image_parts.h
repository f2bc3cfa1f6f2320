// What the generator of the running firmware image (flash_image*.cpp) shares between its
// parts: the payload of a firmware build, the firmware file system's files and sections (UEFI
// PI, volume 3), and the writers of the regions that are not firmware volumes of code.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "board/flash_image.h"
#include "byte_order/little_endian.h"

namespace board::image {

using GuidBytes = std::array<uint8_t, 16>;

void PutText(std::span<uint8_t> b, uint64_t at, std::string_view text);
void PutGuid(std::span<uint8_t> b, uint64_t at, const GuidBytes& guid);

// The 8-bit checksum that makes `bytes` sum to zero with it.
uint8_t Checksum8(std::span<const uint8_t> bytes);

uint64_t Fnv1a(std::string_view text, uint64_t hash = 0xCBF29CE484222325ull);

// Payload bytes of a firmware build, [from, to) of the image, from a seed. '$' never occurs
// in payload, so the markers the firmware is searched for ("$MN2", "$BOOTEFI$") appear only
// where they are placed.
void FillPayload(std::span<uint8_t> image, uint64_t from, uint64_t to, uint64_t seed);

// A GUID made from a name (the same name always gives the same GUID), in the standard
// layout with the version 4 and variant bits of a random GUID.
GuidBytes NamedGuid(std::string_view name);

// --- firmware file system ---------------------------------------------------------------------

inline constexpr uint8_t kFileRaw = 0x01;
inline constexpr uint8_t kFileFreeform = 0x02;
inline constexpr uint8_t kFilePeim = 0x06;
inline constexpr uint8_t kFileDriver = 0x07;
inline constexpr uint8_t kFilePad = 0xF0;

inline constexpr uint8_t kSectionPe32 = 0x10;
inline constexpr uint8_t kSectionTe = 0x12;
inline constexpr uint8_t kSectionRaw = 0x19;

inline constexpr uint32_t kFileHeaderSize = 24;
inline constexpr uint32_t kSectionHeaderSize = 4;
inline constexpr uint32_t kFileAlignment = 8;

inline constexpr uint32_t AlignFile(uint32_t at) {
    return (at + kFileAlignment - 1) & ~(kFileAlignment - 1);
}

// The file header for the `size` bytes at `at` (header included), whose data the caller has
// already written behind the header. With `checksummed` the header's file checksum covers
// the data (FFS_ATTRIB_CHECKSUM); without it the data may change after the build (records
// the firmware and the flashing tool rewrite) and the checksum is the fixed 0xAA.
void SealFile(std::span<uint8_t> image, uint32_t at, uint32_t size, const GuidBytes& name,
              uint8_t type, bool checksummed);
// A section header (24-bit size, type) at `at`.
void PutSectionHeader(std::span<uint8_t> image, uint32_t at, uint32_t size, uint8_t type);
// A pad file filling [at, end) with erased bytes; nothing when the gap is empty.
void WritePadFile(std::span<uint8_t> image, uint32_t at, uint32_t end);

// --- regions ----------------------------------------------------------------------------------

// The flash descriptor (0x0-0xFFF).
void WriteDescriptor(std::span<uint8_t> image);
// The ME region (0x1000 to the end of the layout's "ME"): the partition table, its code
// partitions with their directories and manifest, the data partitions.
void WriteMeRegion(std::span<uint8_t> image, const FlashImageSettings& settings, uint64_t seed);
// UEFI PI firmware volume header of a region, with one block-map entry, and an extended
// header when the region has one; the variable stores' file system is the NV-data one.
// Returns the first byte behind the headers.
uint32_t WriteVolumeHeader(std::span<uint8_t> image, const FlashRegion& region, bool variableStore,
                           uint64_t seed);
// A region's firmware volume with its files; the rest of the region is erased.
// The identity record's file, the "SICF" area and the "BSA_" record are left to their
// writers (flash_image.cpp), at the places the volume keeps for them.
void WriteVolume(std::span<uint8_t> image, const FlashRegion& region, uint64_t seed);
// "NVRAM" or "NVRAM_BACKUP": the volume with the authenticated variable store of
// `variables` (the non-volatile ones, in order, as many as fit).
void WriteVariableStoreVolume(std::span<uint8_t> image, const FlashRegion& region,
                              std::span<const FirmwareVariable> variables);

}  // namespace board::image
