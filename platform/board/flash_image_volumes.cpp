// The firmware volumes of the BIOS region with their files: a volume header (UEFI PI), then
// files one after another, 8-byte aligned, with pad files over the gaps the board's records
// leave, and erased flash from the last file to the end (or, in "FV_BB", up to the files at
// the top of the 4 GiB space). Each volume of code begins with a module (a PEIM with a TE
// image in the volumes run before memory, a DXE driver with a PE32+ image in the others),
// and every volume holds its build's bulk as a freeform file with one raw section, where a
// real build has compressed sections.
#include <algorithm>

#include "flash_image_parts.h"

namespace board::image {
namespace {

// File-system GUIDs of the volume headers: FFS2 for code and data, the NV-data GUID for the
// variable stores.
constexpr GuidBytes kFfs2Guid{0x78, 0xE5, 0x8C, 0x8C, 0x3D, 0x8A, 0x1C, 0x4F,
                              0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3};
constexpr GuidBytes kNvDataGuid{0x8D, 0x2B, 0xF1, 0xFF, 0x96, 0x76, 0x8B, 0x4C,
                                0xA9, 0x85, 0x27, 0x47, 0x07, 0x5B, 0x4F, 0x50};
// Read, write and lock capabilities and status, erase polarity 1, alignment up to 64 KiB.
constexpr uint32_t kFvAttributes = 0x0004FEFF;
constexpr uint16_t kFvHeaderLength = 0x48;   // 56 bytes + one block-map entry + terminator
constexpr uint32_t kFvExtHeaderSize = 0x14;  // FvName GUID + its own size
constexpr uint32_t kFvChecksumAt = 50;
constexpr uint8_t kFvRevision = 2;

// {1BA0062E-C779-4582-8566-336AE8F78F09}: the Volume Top File, which ends at 4 GiB.
constexpr GuidBytes kVolumeTopFileGuid{0x2E, 0x06, 0xA0, 0x1B, 0x79, 0xC7, 0x82, 0x45,
                                       0x85, 0x66, 0x33, 0x6A, 0xE8, 0xF7, 0x8F, 0x09};

// The top of "FV_BB": the firmware interface table in a file of its own, and the Volume Top
// File with the table's pointer and the reset vector.
constexpr uint32_t kFitAddress = 0x1FF0000;
constexpr uint32_t kFitEntrySize = 16;
constexpr uint16_t kFitVersion = 0x0100;
constexpr uint32_t kVolumeTopFile = 0x1FFF000;
constexpr uint32_t kFitPointerAddress = 0x1FFFFC0;
constexpr uint32_t kResetVectorAddress = 0x1FFFFF0;
static_assert(0xFFF5 + 0xF023 - 0x10000 == kVolumeTopFile + 24 - 0x1FF0000);
// At reset the processor runs real-mode code at CS base 0xFFFF0000, IP 0xFFF0: nop; nop; a
// near jump (rel16 0xF023 from IP 0xFFF5) to IP 0xF018, the start of the Volume Top File's
// data (0xFFFFF018, the SEC entry).
constexpr std::array<uint8_t, 16> kResetVector{0x90, 0x90, 0xE9, 0x23, 0xF0, 0x00, 0x00, 0x00,
                                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// The module a volume of code begins with, and how big its file is.
enum class Phase : uint8_t { None, Pei, Dxe };
struct VolumeContent {
    std::string_view region;
    Phase phase;
};
constexpr std::array<VolumeContent, 13> kVolumeContents{{
    {"FV_BIOS_RECOVERY_PATH", Phase::Pei},
    {"FV_MAIN_EXTENDED", Phase::Dxe},
    {"FV_BACKUP", Phase::None},
    {"FV_EVENT_LOG", Phase::None},
    {"FV_DATA", Phase::None},
    {"FV_US_MAIN", Phase::Dxe},
    {"FV_MAIN", Phase::Dxe},
    {"FV_US_MR_ROM", Phase::None},
    {"FV_BB_AFTER_MEMORY_WRAPPER", Phase::Pei},
    {"FV_FSP_S", Phase::Pei},
    {"FV_FSP_M", Phase::Pei},
    {"FV_FSP_T", Phase::Pei},
    {"FV_BB", Phase::Pei},
}};
constexpr uint32_t kModuleFileSize = 0x2000;

Phase PhaseOf(const FlashRegion& region) {
    for (const auto& v : kVolumeContents) {
        if (v.region == region.name)
            return v.phase;
    }
    return Phase::None;
}

// End of the used part of a region (a whole number of blocks); the rest is erased flash.
uint32_t UsedEnd(const FlashRegion& region) {
    uint32_t size = region.size;
    if (region.name == "FV_MAIN_EXTENDED")
        size = kMainExtensionSize;
    if (region.name == "FV_EVENT_LOG")
        return region.offset + 0x1000;
    return region.offset + (size / 4 * 3 / kFlashBlockSize) * kFlashBlockSize;
}

// A raw file whose data begins exactly at `dataAt` (a record the firmware is searched for at
// a fixed place). Returns the end of the file.
uint32_t RawFileAt(std::span<uint8_t> image, uint32_t dataAt, uint32_t dataSize,
                   std::string_view name) {
    const uint32_t at = dataAt - kFileHeaderSize;
    SealFile(image, at, kFileHeaderSize + dataSize, NamedGuid(name), kFileRaw, false);
    return dataAt + dataSize;
}

// A freeform file with one raw section of payload, over [at, end).
void BulkFile(std::span<uint8_t> image, uint32_t at, uint32_t end, std::string_view name,
              uint64_t seed) {
    const uint32_t section = at + kFileHeaderSize;
    PutSectionHeader(image, section, end - section, kSectionRaw);
    FillPayload(image, section + kSectionHeaderSize, end, seed);
    SealFile(image, at, end - at, NamedGuid(name), kFileFreeform, true);
}

// A small executable image in a section: a TE image for a PEIM, a PE32+ image for a DXE
// driver; headers of one code section, then the build's code bytes.
void ExecutableSection(std::span<uint8_t> image, uint32_t at, uint32_t end, Phase phase,
                       uint64_t seed) {
    const uint32_t body = at + kSectionHeaderSize;
    const uint32_t size = end - body;
    std::fill(image.begin() + body, image.begin() + end, uint8_t{0});
    constexpr uint16_t kMachineX64 = 0x8664;
    constexpr uint32_t kSectionHeaderBytes = 40;
    if (phase == Phase::Pei) {
        PutSectionHeader(image, at, end - at, kSectionTe);
        // EFI_TE_IMAGE_HEADER (40 bytes) and one section header; the stripped PE headers
        // would have taken 0x1E0 bytes, so the code is at RVA 0x200.
        constexpr uint32_t kTeHeader = 40;
        constexpr uint16_t kStripped = 0x1E0 - kTeHeader - kSectionHeaderBytes;
        PutText(image, body, "VZ");
        le::Put16(image, body + 2, kMachineX64);
        image[body + 4] = 1;   // sections
        image[body + 5] = 11;  // EFI boot-service driver
        le::Put16(image, body + 6, kStripped);
        le::Put32(image, body + 8, 0x200);   // entry point
        le::Put32(image, body + 12, 0x200);  // base of code
        // Run in place: the image base is where the processor sees the TE header, the chip
        // ending at 4 GiB.
        le::Put64(image, body + 16, kFlashWindowBase + body);
        const uint32_t text = body + kTeHeader;
        PutText(image, text, ".text");
        le::Put32(image, text + 8, size - 0x40);   // virtual size
        le::Put32(image, text + 12, 0x200);        // RVA
        le::Put32(image, text + 16, size - 0x40);  // raw size
        le::Put32(image, text + 20, 0x200 - kStripped);
        le::Put32(image, text + 36, 0x60000020);  // code, execute, read
        FillPayload(image, body + 0x40, end, seed);
        return;
    }
    PutSectionHeader(image, at, end - at, kSectionPe32);
    // DOS header with e_lfanew, "PE", COFF header, PE32+ optional header, one section.
    constexpr uint32_t kPe = 0x80, kOptional = kPe + 24, kOptionalSize = 0xF0;
    constexpr uint32_t kHeaders = 0x200;
    PutText(image, body, "MZ");
    le::Put32(image, body + 0x3C, kPe);
    PutText(image, body + kPe, std::string_view("PE\0\0", 4));
    le::Put16(image, body + kPe + 4, kMachineX64);
    le::Put16(image, body + kPe + 6, 1);  // sections
    le::Put16(image, body + kPe + 20, kOptionalSize);
    le::Put16(image, body + kPe + 22, 0x2022);  // executable, large-address aware, DLL
    const uint32_t o = body + kOptional;
    le::Put16(image, o, 0x20B);                // PE32+
    le::Put32(image, o + 4, size - kHeaders);  // size of code
    le::Put32(image, o + 16, kHeaders);        // entry point
    le::Put32(image, o + 20, kHeaders);        // base of code
    le::Put64(image, o + 24, 0);               // image base
    le::Put32(image, o + 32, 0x20);            // section alignment
    le::Put32(image, o + 36, 0x20);            // file alignment
    le::Put32(image, o + 56, size);            // size of image
    le::Put32(image, o + 60, kHeaders);        // size of headers
    le::Put16(image, o + 68, 11);              // EFI boot-service driver
    le::Put32(image, o + 108, 16);             // data directories
    const uint32_t text = o + kOptionalSize;
    PutText(image, text, ".text");
    le::Put32(image, text + 8, size - kHeaders);
    le::Put32(image, text + 12, kHeaders);
    le::Put32(image, text + 16, size - kHeaders);
    le::Put32(image, text + 20, kHeaders);
    le::Put32(image, text + 36, 0x60000020);
    FillPayload(image, body + kHeaders, end, seed);
}

// The module a volume of code starts with; returns the end of its file.
uint32_t ModuleFile(std::span<uint8_t> image, uint32_t at, const FlashRegion& region, Phase phase,
                    uint64_t seed) {
    const uint32_t end = at + kModuleFileSize;
    ExecutableSection(image, at + kFileHeaderSize, end, phase, seed ^ 0xC0DE);
    SealFile(image, at, kModuleFileSize, NamedGuid(std::string(region.name) + "/module"),
             phase == Phase::Pei ? kFilePeim : kFileDriver, true);
    return end;
}

// The firmware interface table: its header entry alone ("_FIT_   ", one entry, version
// 1.0, type 0 with a valid checksum).
void FitFile(std::span<uint8_t> image) {
    const uint32_t dataAt = kFitAddress;
    std::fill_n(image.begin() + dataAt, kFitEntrySize, uint8_t{0});
    PutText(image, dataAt, "_FIT_   ");
    le::Put24(image, dataAt + 8, 1);
    le::Put16(image, dataAt + 12, kFitVersion);
    image[dataAt + 14] = 0x80;  // type 0, checksum valid
    image[dataAt + 15] = Checksum8(std::span<const uint8_t>(image.data() + dataAt, kFitEntrySize));
    RawFileAt(image, dataAt, kFitEntrySize, "FV_BB/FIT");
}

void VolumeTopFile(std::span<uint8_t> image, uint64_t seed) {
    const uint32_t end = kFlashSize;
    FillPayload(image, kVolumeTopFile + kFileHeaderSize, kFitPointerAddress, seed ^ 0x7F);
    std::fill(image.begin() + kFitPointerAddress, image.begin() + end, uint8_t{0});
    le::Put32(image, kFitPointerAddress,
              static_cast<uint32_t>(kFlashUpperWindowBase) + (kFitAddress - kFlashUpperHalf));
    std::copy(kResetVector.begin(), kResetVector.end(), image.begin() + kResetVectorAddress);
    SealFile(image, kVolumeTopFile, end - kVolumeTopFile, kVolumeTopFileGuid, kFileRaw, true);
}

}  // namespace

uint32_t WriteVolumeHeader(std::span<uint8_t> image, const FlashRegion& region, bool variableStore,
                           uint64_t seed) {
    uint32_t at = region.offset;
    std::fill_n(image.begin() + at, 16, 0);
    PutGuid(image, at + 16, variableStore ? kNvDataGuid : kFfs2Guid);
    le::Put64(image, at + 32, region.size);
    le::Put32(image, at + kFvSignatureOffset, kFvSignature);
    le::Put32(image, at + 44, kFvAttributes);
    le::Put16(image, at + kFvHeaderLengthOffset, kFvHeaderLength);
    le::Put16(image, at + kFvChecksumAt, 0);
    le::Put16(image, at + kFvExtHeaderOffsetOffset, region.extendedHeader ? kFvHeaderLength : 0);
    image[at + 54] = 0;
    image[at + 55] = kFvRevision;
    le::Put32(image, at + 56, region.size / kFlashBlockSize);
    le::Put32(image, at + 60, kFlashBlockSize);
    le::Put64(image, at + 64, 0);
    uint16_t sum = 0;
    for (uint32_t i = 0; i < kFvHeaderLength; i += 2)
        sum = static_cast<uint16_t>(sum + le::Get16(image, at + i));
    le::Put16(image, at + kFvChecksumAt, static_cast<uint16_t>(0x10000 - sum));
    uint32_t end = at + kFvHeaderLength;
    if (region.extendedHeader) {
        FillPayload(image, end, end + 16, seed ^ 0x5A5A);  // FvName
        le::Put32(image, end + 16, kFvExtHeaderSize);
        end += 24;  // the extended header, padded to 8 bytes
    }
    return end;
}

void WriteVolume(std::span<uint8_t> image, const FlashRegion& region, uint64_t seed) {
    uint32_t at = AlignFile(WriteVolumeHeader(image, region, false, seed));
    const std::string name(region.name);
    if (region.name == "FV_US_MAIN") {
        // The "BSA_" record sits at a fixed place behind the header.
        WritePadFile(image, at, kBsaRecordAddress - kFileHeaderSize);
        at = AlignFile(RawFileAt(image, kBsaRecordAddress, 8 + kBsaDataLength, name + "/BSA_"));
    }
    if (region.name == "FV_BACKUP") {
        // The build's data, then the "SICF" area as one raw file up to its end.
        BulkFile(image, at, kSicfAreaOffset - kFileHeaderSize, name + "/data", seed);
        RawFileAt(image, kSicfAreaOffset, kSicfAreaSize, name + "/SICF");
        return;
    }
    const Phase phase = PhaseOf(region);
    if (phase != Phase::None)
        at = ModuleFile(image, at, region, phase, seed);
    const uint32_t used = UsedEnd(region);
    BulkFile(image, at, used, name + "/data", seed);
    if (region.name == "FV_BB") {
        // Up to the top: the place of the identity record's file (written with the record),
        // the table and the Volume Top File, with pad files between them.
        WritePadFile(image, used, kDefaultAnchorAddress);
        WritePadFile(image,
                     AlignFile(kDefaultAnchorAddress + kRecordAfterAnchor + kBoardIdRecordSize),
                     kFitAddress - kFileHeaderSize);
        FitFile(image);
        WritePadFile(image, AlignFile(kFitAddress + kFitEntrySize), kVolumeTopFile);
        VolumeTopFile(image, seed);
    }
}

}  // namespace board::image
