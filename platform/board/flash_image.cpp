/*
 * Builds a complete synthetic flash image from a settings object. WriteRegion erases a region,
 * lays down headers and pseudo-random payload, then puts the fixed structures and the identity
 * record over them. Payload seeds come from the region name and the content version, so equal
 * settings give equal bytes. GenerateFlashImage builds afresh on each call, while
 * RunningFirmwareImage and WriteRunningFirmwareImage share a small cache, keyed by the settings'
 * text and guarded by one mutex.
 */
#include "board/flash_image.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace board {
namespace {

// File-system GUIDs of the volume headers (UEFI PI): FFS2 for code volumes, the NV-data GUID
// for the variable stores.
constexpr std::array<uint8_t, 16> kFfs2Guid{0x78, 0xE5, 0x8C, 0x8C, 0x3D, 0x8A, 0x1C, 0x4F,
                                            0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3};
constexpr std::array<uint8_t, 16> kNvDataGuid{0x8D, 0x2B, 0xF1, 0xFF, 0x96, 0x76, 0x8B, 0x4C,
                                              0xA9, 0x85, 0x27, 0x47, 0x07, 0x5B, 0x4F, 0x50};
constexpr uint32_t kFvAttributes = 0x0004FEFF;
constexpr uint16_t kFvHeaderLength = 0x48;   // 56 bytes + one block-map entry + terminator
constexpr uint32_t kFvExtHeaderSize = 0x14;  // FvName GUID + its own size
constexpr uint8_t kFvRevision = 2;

// Flash descriptor: signature at 0x10, region registers from 0x40 (descriptor, BIOS, ME).
constexpr uint32_t kDescriptorSignature = 0x0FF0A55A;
constexpr std::array<uint32_t, 3> kDescriptorRegions{0x00000000, 0x1FFF0700, 0x06FF0001};
constexpr uint32_t kMePartitionTable = 0x1010;
// Derived from the tag's address because "$MN2" sits 0x1C bytes into the manifest header; the two
// must move together.
constexpr uint32_t kMeManifestHeader = kMeManifestTagAddress - 0x1C;
constexpr uint32_t kMeCodeStart = 0x4000;
constexpr uint32_t kMeCodeEnd = 0x600000;

// "SICF" area: an 8-byte header, then records of tag, length and data padded to 4 bytes.
constexpr char kSicfAreaTag[] = "_SIA";
// The length is the unpadded data length, which is also what the image stores.
struct SicfRecordLayout {
    const char* tag;
    uint32_t length;
};
constexpr std::array<SicfRecordLayout, 4> kSicfRecords{{
    {"OA3K", 0x31},  // product key
    {"SICF", 0x40},  // the record every new image brings
    {"MACA", 6},     // LAN MAC address
    {"SSID", 0x20},  // board serial
}};
constexpr uint32_t kSicfOverrunLength = 0x8000;

// The top of "FV_BB": the firmware interface table pointer and the reset vector.
constexpr uint32_t kFitPointerAddress = 0x1FFFFC0;
constexpr uint32_t kFitAddress = 0x1FF0000;
constexpr uint32_t kResetVectorAddress = 0x1FFFFF0;
constexpr std::array<uint8_t, 16> kResetVector{0x90, 0x90, 0xE9, 0x1B, 0xF0, 0x00, 0x00, 0x00,
                                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// Firmware file holding the identity record: FFS header (24 bytes) and a raw section.
constexpr uint8_t kFfsTypeFreeform = 0x02;
constexpr uint8_t kFfsStateValid = 0xF8;
constexpr uint8_t kSectionTypeRaw = 0x19;

// The second argument continues an earlier hash: Fnv1a(version, Fnv1a(name)) equals the hash of
// name followed directly by version. Callers also pass a region seed there to derive a separate
// seed for each record.
uint64_t Fnv1a(std::string_view text, uint64_t hash = 0xCBF29CE484222325ull) {
    for (char c : text) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 0x100000001B3ull;
    }
    return hash;
}

// Payload bytes of a firmware build: xorshift64* from a seed. '$' never occurs in payload, so
// the markers the firmware is searched for ("$MN2", "$BOOTEFI$") appear only where placed.
class PayloadStream {
  public:
    // Xorshift never leaves a zero state, so the lowest bit is forced on. Two seeds that differ in
    // that bit alone therefore give the same payload.
    explicit PayloadStream(uint64_t seed) : state_(seed | 1) {}
    void Fill(std::span<uint8_t> out) {
        constexpr uint64_t kDollars = 0x2424242424242424ull;
        constexpr uint64_t kLow = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
        size_t i = 0;
        while (i < out.size()) {
            state_ ^= state_ >> 12;
            state_ ^= state_ << 25;
            state_ ^= state_ >> 27;
            uint64_t word = state_ * 0x2545F4914F6CDD1Dull;
            // A '$' byte in word becomes a zero byte in x, and the test below is nonzero exactly
            // when x holds a zero byte. The slower loop over single bytes thus runs only for words
            // that need it.
            uint64_t x = word ^ kDollars;
            if ((x - kLow) & ~x & kHigh) {  // some byte is '$'
                for (int b = 0; b < 8; ++b) {
                    if (((word >> (8 * b)) & 0xFF) == '$')
                        word ^= uint64_t{'$' ^ '%'} << (8 * b);
                }
            }
            // A short last word gives out its low bytes first, the same order as the full copy, so
            // a shorter fill equals the start of a longer one from the same seed.
            size_t n = std::min<size_t>(8, out.size() - i);
            if (n == 8) {
                std::memcpy(out.data() + i, &word, 8);  // little-endian host
            } else {
                for (size_t b = 0; b < n; ++b) out[i + b] = static_cast<uint8_t>(word >> (8 * b));
            }
            i += n;
        }
    }

  private:
    uint64_t state_;
};

// The Put helpers store the low byte first whatever the host's byte order: 0x1234 at address 8
// gives 0x34 at 8 and 0x12 at 9. They do not check the end of the image, so the caller must pass
// an address where the whole value fits.
void Put16(std::span<uint8_t> image, uint32_t at, uint16_t v) {
    image[at] = static_cast<uint8_t>(v);
    image[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::span<uint8_t> image, uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) image[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(std::span<uint8_t> image, uint32_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) image[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Writes the characters alone, without a terminator or padding.
void PutText(std::span<uint8_t> image, uint32_t at, std::string_view text) {
    std::memcpy(image.data() + at, text.data(), text.size());
}
// Bytes of `data` that fall inside [lo, hi) of the image, written at `at`.
void PutClipped(std::span<uint8_t> image, uint64_t at, std::span<const uint8_t> data, uint64_t lo,
                uint64_t hi) {
    // Lets a structure cross a region border. With hi at 0x1000, 32 bytes placed at 0xFF0 give 16
    // bytes here, and the rest is written when the next region is processed.
    for (size_t i = 0; i < data.size(); ++i) {
        if (at + i >= lo && at + i < hi)
            image[at + i] = data[i];
    }
}

// An empty or reversed range writes nothing; without the test, to - from would wrap to a huge
// length.
void FillPayload(std::span<uint8_t> image, uint32_t from, uint32_t to, uint64_t seed) {
    if (to > from)
        PayloadStream(seed).Fill(image.subspan(from, to - from));
}

bool IsNvStore(const FlashRegion& region) {
    return region.name == "NVRAM" || region.name == "NVRAM_BACKUP";
}

// End of the used part of a region; the rest is erased flash.
uint32_t UsedEnd(const FlashRegion& region) {
    uint32_t size = region.size;
    if (region.name == "FV_MAIN_EXTENDED")
        size = kMainExtensionSize;
    if (IsNvStore(region))
        return region.offset + 0x8000;
    if (region.name == "FV_EVENT_LOG")
        return region.offset + 0x1000;
    // Three quarters of the size, rounded down to whole blocks: ten blocks give 7.5 and so seven.
    // A region of one block gives zero, and its fill range is then empty.
    return region.offset + (size / 4 * 3 / kFlashBlockSize) * kFlashBlockSize;
}

// UEFI PI firmware volume header with one block-map entry, and an extended header when the
// region has one. Returns the first byte behind the headers.
uint32_t WriteVolumeHeader(std::span<uint8_t> image, const FlashRegion& region, uint64_t seed) {
    uint32_t at = region.offset;
    std::fill_n(image.begin() + at, 16, 0);
    const auto& guid = IsNvStore(region) ? kNvDataGuid : kFfs2Guid;
    std::copy(guid.begin(), guid.end(), image.begin() + at + 16);
    Put64(image, at + 32, region.size);
    Put32(image, at + kFvSignatureOffset, kFvSignature);
    Put32(image, at + 44, kFvAttributes);
    Put16(image, at + kFvHeaderLengthOffset, kFvHeaderLength);
    // The checksum field has to be zero while the sum below is taken.
    Put16(image, at + 50, 0);
    Put16(image, at + kFvExtHeaderOffsetOffset, region.extendedHeader ? kFvHeaderLength : 0);
    image[at + 54] = 0;
    image[at + 55] = kFvRevision;
    // The single block-map entry describes the whole region only if its size is a multiple of
    // kFlashBlockSize.
    Put32(image, at + 56, region.size / kFlashBlockSize);
    Put32(image, at + 60, kFlashBlockSize);
    Put64(image, at + 64, 0);
    // Adds the header as 16-bit words and stores the negated sum, so that all words together give
    // 0 modulo 0x10000. A sum of 0x1234 is stored as 0xEDCC. Every header field must be in place
    // before this loop.
    uint16_t sum = 0;
    for (uint32_t i = 0; i < kFvHeaderLength; i += 2) {
        sum = static_cast<uint16_t>(sum + (image[at + i] | image[at + i + 1] << 8));
    }
    Put16(image, at + 50, static_cast<uint16_t>(0x10000 - sum));
    uint32_t end = at + kFvHeaderLength;
    if (region.extendedHeader) {
        // The changed seed keeps the name from repeating the first 16 bytes of the region's
        // payload, which is drawn from the plain seed.
        PayloadStream(seed ^ 0x5A5A).Fill(image.subspan(end, 16));  // FvName
        Put32(image, end + 16, kFvExtHeaderSize);
        // The name and size take 16 + 4 = 20 bytes. The four padding bytes keep the 0xFF that
        // WriteRegion put there.
        end += 24;  // the extended header, padded to 8 bytes
    }
    return end;
}

// The addresses here are absolute positions in the image and not relative to a region's offset, so
// this works for one fixed layout only.
void WriteMeRegion(std::span<uint8_t> image, const FlashImageSettings& settings, uint64_t seed) {
    Put32(image, 0x10, kDescriptorSignature);
    Put32(image, 0x14, 0x00040003);  // FLMAP0: region section at 0x40
    for (size_t i = 0; i < kDescriptorRegions.size(); ++i) {
        Put32(image, 0x40 + static_cast<uint32_t>(4 * i), kDescriptorRegions[i]);
    }
    PutText(image, kMePartitionTable, "$FPT");
    Put32(image, kMePartitionTable + 4, 1);
    PutText(image, kMePartitionTable + 0x20, "FTPR");
    Put32(image, kMePartitionTable + 0x28, kMeManifestHeader);
    Put32(image, kMeManifestHeader, 4);         // manifest header type
    Put32(image, kMeManifestHeader + 4, 0xA1);  // header length in dwords
    Put32(image, kMeManifestHeader + 8, 0x10000);
    Put32(image, kMeManifestHeader + 16, 0x8086);
    // Without the manifest, the tag and version are left out, but the partition entry still points
    // to the header written above.
    if (settings.meManifest) {
        PutText(image, kMeManifestTagAddress, "$MN2");
        Put32(image, kMeManifestTagAddress + 4, 0x2A);
        // The version is stored as four 16-bit words: 16.1.38.2675 gives 16, 1, 38 and 2675 at tag
        // + 8, + 10, + 12 and + 14.
        for (int i = 0; i < 4; ++i) {
            Put16(image, kMeManifestTagAddress + 8 + 2 * i, settings.meVersion[i]);
        }
    }
    FillPayload(image, kMeCodeStart, kMeCodeEnd, seed);
}

// Clears its own area first, because the volume's payload and this area are filled separately,
// then appends records through a moving cursor.
void WriteSicfArea(std::span<uint8_t> image, const FlashImageSettings& settings, uint64_t seed) {
    constexpr uint32_t end = kSicfAreaOffset + kSicfAreaSize;
    std::fill(image.begin() + kSicfAreaOffset, image.begin() + end, 0xFF);
    PutText(image, kSicfAreaOffset, kSicfAreaTag);
    Put32(image, kSicfAreaOffset + 4, 1);
    uint32_t at = kSicfAreaOffset + 8;
    auto put = [&](const char* tag, uint32_t length) {
        PutText(image, at, std::string_view(tag, 4));
        Put32(image, at + 4, length);
        // The stored length stays as given, while the data written is cut off at the end of the
        // area.
        uint32_t dataEnd = std::min<uint64_t>(uint64_t{at} + 8 + length, end);
        FillPayload(image, at + 8, dataEnd, Fnv1a(tag, seed));
        // The step covers the 8-byte record header and the padded data: length 0x31 is padded to
        // 0x34, so the next record starts 0x3C bytes later.
        at += 8 + ((length + 3) & ~3u);
    };
    for (const auto& record : kSicfRecords) {
        // Leaving the record out leaves no gap; the following records move up by 0x48 bytes.
        if (!settings.sicfRecord && std::string_view(record.tag) == "SICF")
            continue;
        put(record.tag, record.length);
    }
    // Has to be the last record: the cursor moves on by the full claimed length, and put does not
    // clip the tag and length it writes.
    if (settings.sicfOverrun)
        put("OVRN", kSicfOverrunLength);
}

void WriteBsaRecord(std::span<uint8_t> image, const FlashRegion& region,
                    const FlashImageSettings& settings, uint64_t seed) {
    PutText(image, kBsaRecordAddress, "BSA_");
    uint32_t regionEnd = region.offset + region.size;
    // With the overrun, the claimed length is the whole region although the record starts inside
    // it, so its end falls behind the region's end. The data is cut there, and it replaces the
    // payload written earlier.
    uint32_t length = settings.bsaOverrun ? region.size : kBsaDataLength;
    Put32(image, kBsaRecordAddress + 4, length);
    uint32_t dataEnd = std::min<uint64_t>(uint64_t{kBsaRecordAddress} + 8 + length, regionEnd);
    FillPayload(image, kBsaRecordAddress + 8, dataEnd, Fnv1a("BSA_", seed));
}

void WriteBootBlockTop(std::span<uint8_t> image) {
    // The pointer holds a mapped address and not an image offset: the table's distance from the
    // start of the upper half is added to the base at which that half is visible.
    Put32(image, kFitPointerAddress,
          static_cast<uint32_t>(kFlashUpperWindowBase) + (kFitAddress - kFlashUpperHalf));
    PutText(image, kFitAddress, "_FIT_   ");
    std::copy(kResetVector.begin(), kResetVector.end(), image.begin() + kResetVectorAddress);
}

// Called for every region, and each call writes only the bytes that fall inside its own region.
// The anchor and record may therefore lie anywhere, even across a border.
void WriteIdentity(std::span<uint8_t> image, const FlashRegion& region,
                   const FlashImageSettings& settings) {
    uint64_t lo = region.offset, hi = uint64_t{region.offset} + region.size;
    if (settings.anchorAddress) {
        uint32_t at = *settings.anchorAddress;
        std::array<uint8_t, 28> file{};
        std::copy(kIdentityAnchorGuid.begin(), kIdentityAnchorGuid.end(), file.begin());
        // Counts the file header, the section header and the record. The section size below is
        // stored in one byte with zeros behind it, so kBoardIdRecordSize must not exceed 251.
        constexpr uint32_t fileSize = 24 + 4 + kBoardIdRecordSize;
        file[16] = 0xAA;
        file[17] = 0x55;
        file[18] = kFfsTypeFreeform;
        file[19] = 0;
        file[20] = static_cast<uint8_t>(fileSize);
        file[21] = static_cast<uint8_t>(fileSize >> 8);
        file[22] = 0;
        file[23] = kFfsStateValid;
        file[24] = static_cast<uint8_t>(4 + kBoardIdRecordSize);
        file[25] = 0;
        file[26] = 0;
        file[27] = kSectionTypeRaw;
        PutClipped(image, at, file, lo, hi);
    }
    // Without an anchor the record stays where the anchor's file would hold it.
    uint64_t recordAt =
        settings.recordAddress
            ? *settings.recordAddress
            : uint64_t{settings.anchorAddress.value_or(kDefaultAnchorAddress)} + kRecordAfterAnchor;
    // An explicit record address wins over the anchor, so the record can lie apart from the file
    // header. The sum is 64 bits wide and cannot wrap; bytes outside the region are dropped.
    PutClipped(image, recordAt, MakeBoardIdRecord(settings), lo, hi);
}

// Longer text is cut at the field's width and shorter text leaves the rest untouched, which is
// zero because the record starts zeroed. Text of exactly the full width has no terminator.
void PutField(std::array<uint8_t, kBoardIdRecordSize>& record, uint32_t at, uint32_t width,
              const std::string& text) {
    std::memcpy(record.data() + at, text.data(), std::min<size_t>(text.size(), width));
}

}  // namespace

std::array<uint8_t, kBoardIdRecordSize> MakeBoardIdRecord(const FlashImageSettings& s) {
    std::array<uint8_t, kBoardIdRecordSize> record{};
    PutField(record, 0, 9, "$BOOTEFI$");
    record[9] = 1;  // record revision
    record[kRecordIdentityByte] = s.identityByte;
    record[12] = static_cast<uint8_t>(kBoardIdRecordSize);
    PutField(record, kRecordModel, kRecordModelSize, s.model);
    PutField(record, kRecordMaker, kRecordMakerSize, s.maker);
    PutField(record, kRecordBoardCode, kRecordBoardCodeSize, s.boardCode);
    PutField(record, kRecordMajorVersion, 4, s.majorVersion);
    PutField(record, kRecordMinorVersion, 4, s.minorVersion);
    PutField(record, kRecordDate, 12, s.date);
    PutField(record, kRecordDisplayModel, 25, s.displayModel);
    return record;
}

// Rebuilds one region without touching the others. The content version is a parameter of its own,
// so a caller can vary the payload independently of the settings.
void WriteRegion(std::span<uint8_t> image, const FlashRegion& region,
                 const FlashImageSettings& settings, const std::string& contentVersion) {
    uint64_t seed = Fnv1a(contentVersion, Fnv1a(region.name));
    std::fill_n(image.begin() + region.offset, region.size, 0xFF);
    if (region.name == "ME") {
        WriteMeRegion(image, settings, seed);
    } else if (region.volume) {
        uint32_t payload = WriteVolumeHeader(image, region, seed);
        // The payload starts behind the BSA record, so the bytes between the volume headers and
        // that record stay erased.
        if (region.name == "FV_US_MAIN")
            payload = kBsaRecordAddress + 8 + kBsaDataLength;
        // This volume is filled right up to the SICF area instead of the usual three quarters.
        if (region.name == "FV_BACKUP") {
            FillPayload(image, payload, kSicfAreaOffset, seed);
        } else {
            FillPayload(image, payload, UsedEnd(region), seed);
        }
    } else {
        PutText(image, region.offset, "$VBT");
        FillPayload(image, region.offset + 4, UsedEnd(region), seed);
    }
    if (region.name == "FV_BACKUP")
        WriteSicfArea(image, settings, seed);
    if (region.name == "FV_US_MAIN")
        WriteBsaRecord(image, region, settings, seed);
    if (region.name == "FV_BB")
        WriteBootBlockTop(image);
    // Comes after the payload and fixed structures, which could otherwise overwrite the record.
    WriteIdentity(image, region, settings);
    if (region.volume && std::find(settings.brokenVolumes.begin(), settings.brokenVolumes.end(),
                                   region.name) != settings.brokenVolumes.end()) {
        // Only the signature is destroyed, after the checksum was computed; the rest of the volume
        // stays as built.
        Put32(image, region.offset + kFvSignatureOffset, 0xFFFFFFFF);
    }
}

namespace {

// Bytes that no region covers keep the erased value set here.
void GenerateInto(std::span<uint8_t> image, const FlashImageSettings& settings) {
    std::fill(image.begin(), image.end(), uint8_t{0xFF});
    for (const auto& region : kFlashLayout)
        WriteRegion(image, region, settings, settings.Version());
}

// Tests build many boards with few distinct profiles: keep the last few images.
struct ImageCache {
    static constexpr size_t kCachedImages = 3;
    // Find and Make do not lock by themselves; the caller must hold this mutex around both.
    std::mutex mutex;
    // Newest first. The shared pointers keep an image alive for its holders after it has left the
    // queue.
    std::deque<std::pair<std::string, std::shared_ptr<const std::vector<uint8_t>>>> images;
    // Keys whose first image went straight into a chip. Entries are never removed, so a key
    // evicted from the queue does not get this treatment again.
    std::set<std::string> generatedInPlace;

    std::shared_ptr<const std::vector<uint8_t>> Find(const std::string& key) const {
        for (const auto& [k, image] : images) {
            if (k == key)
                return image;
        }
        return nullptr;
    }
    // Creating a fourth image drops the oldest one. Find does not reorder the queue, so age since
    // creation decides and not recent use.
    std::shared_ptr<const std::vector<uint8_t>> Make(const std::string& key,
                                                     const FlashImageSettings& settings) {
        auto image = std::make_shared<std::vector<uint8_t>>(kFlashSize);
        GenerateInto(*image, settings);
        images.emplace_front(key, image);
        if (images.size() > kCachedImages)
            images.pop_back();
        return image;
    }
};

ImageCache& Cache() {
    static ImageCache cache;
    return cache;
}

}  // namespace

std::vector<uint8_t> GenerateFlashImage(const FlashImageSettings& settings) {
    std::vector<uint8_t> image(kFlashSize);
    GenerateInto(image, settings);
    return image;
}

// Generation happens under the lock, so a second thread asking for the same settings waits and
// then finds the finished image.
std::shared_ptr<const std::vector<uint8_t>> RunningFirmwareImage(
    const FlashImageSettings& settings) {
    ImageCache& cache = Cache();
    std::string key = settings.Key();
    std::lock_guard lock(cache.mutex);
    if (auto image = cache.Find(key))
        return image;
    return cache.Make(key, settings);
}

// The buffer must hold at least kFlashSize bytes, since the copy at the end does not check its
// size. For new settings the first call generates in place, the second generates into the cache
// and copies, and later ones copy while the image stays cached.
void WriteRunningFirmwareImage(std::span<uint8_t> out, const FlashImageSettings& settings) {
    ImageCache& cache = Cache();
    std::string key = settings.Key();
    std::lock_guard lock(cache.mutex);
    auto image = cache.Find(key);
    // The first board of a process with these settings generates straight into its chip and
    // keeps no copy (a tool makes one board); a second one keeps the image for the rest.
    if (!image && cache.generatedInPlace.insert(key).second) {
        GenerateInto(out, settings);
        return;
    }
    if (!image)
        image = cache.Make(key, settings);
    std::copy(image->begin(), image->end(), out.begin());
}

}  // namespace board
