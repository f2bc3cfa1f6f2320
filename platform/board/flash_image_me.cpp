// The ME region (flash 0x1000 to the end of the layout's "ME"): behind the 16-byte ROM
// bypass vector the flash partition table ("$FPT", header version 2.0 with its 8-bit
// checksum) lists the partitions; the code partitions begin with their code partition
// directory ("$CPD"), whose manifest entry holds the "$MN2" manifest with the firmware
// version (major, minor, hotfix, build at "$MN2" + 8) that the flashing tool's ME check reads.
#include <algorithm>

#include "flash_image_parts.h"

namespace board::image {
namespace {

constexpr uint32_t kMeRegionBase = 0x1000;
constexpr uint32_t kRomBypassVectorSize = 0x10;
constexpr uint32_t kPartitionTable = kMeRegionBase + kRomBypassVectorSize;
constexpr uint32_t kFptHeaderSize = 0x20;
constexpr uint32_t kFptEntrySize = 0x20;
constexpr uint8_t kFptHeaderVersion = 0x20;
constexpr uint8_t kFptEntryVersion = 0x10;

enum PartitionType : uint8_t { kCodePartition = 0, kDataPartition = 1 };
struct MePartition {
    const char* name;
    uint32_t offset;  // from the start of the ME region
    uint32_t size;
    PartitionType type;
    bool directory;  // begins with a code partition directory and its manifest
};
// Offsets in the ME region; the recovery image (FTPR) comes first, so its manifest lies in
// the first 128 KiB of the flash where the ME check looks. The directory of the main image
// (NFTP) is not modelled: its bytes are the build's.
constexpr std::array<MePartition, 6> kMePartitions{{
    {"FTPR", 0x1000, 0x1A0000, kCodePartition, true},
    {"NFTP", 0x1A1000, 0x1E0000, kCodePartition, false},
    {"MFS\0", 0x381000, 0x100000, kDataPartition, false},
    {"FLOG", 0x481000, 0x1000, kDataPartition, false},
    {"IVBP", 0x482000, 0x4000, kDataPartition, false},
    {"PSVN", 0x486000, 0x1000, kDataPartition, false},
}};
constexpr std::array<uint16_t, 4> kImageToolVersion{16, 1, 25, 1932};
// Of the data partitions, the file system holds data; the log and the others are erased.
constexpr uint32_t kMfsUsed = 0x40000;

// Code partition directory: "$CPD", entry count, header version 2, entry version 1, header
// length 0x10, checksum, partition name; entries of a 12-byte name, offset and length.
constexpr uint32_t kCpdHeaderSize = 0x10;
constexpr uint32_t kCpdEntrySize = 24;
constexpr uint32_t kManifestOffset = 0x1000;  // from the partition start
// The manifest header (0x284 bytes: 0xA1 words): type 4, length, version 1.0, vendor
// 0x8086, "$MN2" at 0x1C, the version words at 0x24, then the key and the signature.
constexpr uint32_t kManifestWords = 0xA1;
constexpr uint32_t kManifestTag = 0x1C;
static_assert(kMeRegionBase + kMePartitions[0].offset + kManifestOffset + kManifestTag ==
              kMeManifestTagAddress);
constexpr uint32_t kModulesOffset = 0x2000;  // the partition's modules, from its start

void WriteManifest(std::span<uint8_t> image, uint32_t at, const FlashImageSettings& settings,
                   uint64_t seed) {
    constexpr uint32_t size = kManifestWords * 4;
    std::fill_n(image.begin() + at, size, uint8_t{0});
    le::Put32(image, at, 4);  // header type
    le::Put32(image, at + 4, kManifestWords);
    le::Put32(image, at + 8, 0x10000);
    le::Put32(image, at + 16, 0x8086);
    le::Put32(image, at + 24, kManifestWords);  // size of the manifest, no extensions
    le::Put32(image, at + 0x20, 0x2A);
    if (settings.meManifest) {
        PutText(image, at + kManifestTag, "$MN2");
        for (int i = 0; i < 4; ++i)
            le::Put16(image, at + kManifestTag + 8 + 2 * i, settings.meVersion[i]);
    }
    // Modulus and exponent sizes in words, then the key and the signature: build bytes.
    le::Put32(image, at + 0x78, 0x40);
    le::Put32(image, at + 0x7C, 1);
    FillPayload(image, at + 0x80, at + size, seed ^ 0x4D4E32);
}

void WriteDirectory(std::span<uint8_t> image, uint32_t at, const MePartition& partition) {
    struct Entry {
        const char* suffix;
        uint32_t offset, length;
    };
    const Entry entries[] = {
        {".man", kManifestOffset, kManifestWords * 4},
        {".met", kManifestOffset + kManifestWords * 4, 0x40},
    };
    constexpr uint32_t count = 2;
    PutText(image, at, "$CPD");
    le::Put32(image, at + 4, count);
    image[at + 8] = 2;
    image[at + 9] = 1;
    image[at + 10] = kCpdHeaderSize;
    image[at + 11] = 0;
    PutText(image, at + 12, std::string_view(partition.name, 4));
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t e = at + kCpdHeaderSize + i * kCpdEntrySize;
        std::fill_n(image.begin() + e, kCpdEntrySize, uint8_t{0});
        const std::string name = std::string(partition.name) + entries[i].suffix;
        PutText(image, e, name);
        le::Put32(image, e + 12, entries[i].offset);
        le::Put32(image, e + 16, entries[i].length);
    }
    image[at + 11] = Checksum8(
        std::span<const uint8_t>(image.data() + at, kCpdHeaderSize + count * kCpdEntrySize));
}

}  // namespace

void WriteMeRegion(std::span<uint8_t> image, const FlashImageSettings& settings, uint64_t seed) {
    WriteDescriptor(image);

    const uint32_t table = kPartitionTable;
    PutText(image, table, "$FPT");
    le::Put32(image, table + 4, static_cast<uint32_t>(kMePartitions.size()));
    image[table + 8] = kFptHeaderVersion;
    image[table + 9] = kFptEntryVersion;
    image[table + 10] = kFptHeaderSize;
    image[table + 11] = 0;
    std::fill_n(image.begin() + table + 12, kFptHeaderSize - 12, uint8_t{0});
    for (int i = 0; i < 4; ++i)  // version of the tool that built the image
        le::Put16(image, table + 24 + 2 * i, kImageToolVersion[i]);
    image[table + 11] = Checksum8(std::span<const uint8_t>(image.data() + table, kFptHeaderSize));

    for (size_t i = 0; i < kMePartitions.size(); ++i) {
        const MePartition& p = kMePartitions[i];
        const uint32_t e = table + kFptHeaderSize + static_cast<uint32_t>(i) * kFptEntrySize;
        std::fill_n(image.begin() + e, kFptEntrySize, uint8_t{0});
        PutText(image, e, std::string_view(p.name, 4));
        le::Put32(image, e + 8, p.offset);
        le::Put32(image, e + 12, p.size);
        image[e + 28] = p.type;
        image[e + 31] = 0;  // entry valid

        const uint32_t start = kMeRegionBase + p.offset;
        const uint64_t partitionSeed = Fnv1a(std::string_view(p.name, 4), seed);
        if (p.directory) {
            WriteDirectory(image, start, p);
            WriteManifest(image, start + kManifestOffset, settings, partitionSeed);
            FillPayload(image, start + kManifestOffset + kManifestWords * 4,
                        start + kManifestOffset + kManifestWords * 4 + 0x40, partitionSeed ^ 1);
            FillPayload(image, start + kModulesOffset, start + p.size, partitionSeed);
        } else if (p.type == kCodePartition) {
            FillPayload(image, start, start + p.size, partitionSeed);
        } else if (std::string_view(p.name) == "MFS") {
            FillPayload(image, start, start + kMfsUsed, partitionSeed);
        }
    }
}

}  // namespace board::image
