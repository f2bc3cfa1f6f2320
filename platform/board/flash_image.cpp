// The running firmware image, region by region in the layout's order, with the board's own
// records (the identity record behind its anchor, the "SICF" area, the "BSA_" record) at the
// places the volumes keep for them; and the cache of generated images.
#include "board/flash_image.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>

#include "flash_image_parts.h"

namespace board {
namespace {

using image::FillPayload;
using image::Fnv1a;
using image::PutText;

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

// The graphics region holds the video BIOS table and its data, not a volume.
constexpr uint32_t kIgdUsed = 0xC000;

// Bytes of `data` that fall inside [lo, hi) of the image, written at `at`.
void PutClipped(std::span<uint8_t> image, uint64_t at, std::span<const uint8_t> data, uint64_t lo,
                uint64_t hi) {
    for (size_t i = 0; i < data.size(); ++i) {
        if (at + i >= lo && at + i < hi)
            image[at + i] = data[i];
    }
}

bool IsVariableStore(const FlashRegion& region) {
    return region.name == "NVRAM" || region.name == "NVRAM_BACKUP";
}

void WriteSicfArea(std::span<uint8_t> image, const FlashImageSettings& settings, uint64_t seed) {
    constexpr uint32_t end = kSicfAreaOffset + kSicfAreaSize;
    std::fill(image.begin() + kSicfAreaOffset, image.begin() + end, 0xFF);
    PutText(image, kSicfAreaOffset, kSicfAreaTag);
    le::Put32(image, kSicfAreaOffset + 4, 1);
    uint32_t at = kSicfAreaOffset + 8;
    auto put = [&](const char* tag, uint32_t length) {
        PutText(image, at, std::string_view(tag, 4));
        le::Put32(image, at + 4, length);
        uint32_t dataEnd = std::min<uint64_t>(uint64_t{at} + 8 + length, end);
        FillPayload(image, at + 8, dataEnd, Fnv1a(tag, seed));
        at += 8 + ((length + 3) & ~3u);
    };
    for (const auto& record : kSicfRecords) {
        if (!settings.sicfRecord && std::string_view(record.tag) == "SICF")
            continue;
        put(record.tag, record.length);
    }
    if (settings.sicfOverrun)
        put("OVRN", kSicfOverrunLength);
}

void WriteBsaRecord(std::span<uint8_t> image, const FlashRegion& region,
                    const FlashImageSettings& settings, uint64_t seed) {
    PutText(image, kBsaRecordAddress, "BSA_");
    uint32_t regionEnd = region.offset + region.size;
    uint32_t length = settings.bsaOverrun ? region.size : kBsaDataLength;
    le::Put32(image, kBsaRecordAddress + 4, length);
    uint32_t dataEnd = std::min<uint64_t>(uint64_t{kBsaRecordAddress} + 8 + length, regionEnd);
    FillPayload(image, kBsaRecordAddress + 8, dataEnd, Fnv1a("BSA_", seed));
}

// The identity record's file at the anchor (a freeform file with one raw section, whose
// name is the anchor GUID), then the record; both clipped to the region being written.
void WriteIdentity(std::span<uint8_t> image, const FlashRegion& region,
                   const FlashImageSettings& settings) {
    uint64_t lo = region.offset, hi = uint64_t{region.offset} + region.size;
    const auto record = MakeBoardIdRecord(settings);
    if (settings.anchorAddress) {
        std::array<uint8_t, kRecordAfterAnchor + kBoardIdRecordSize> file{};
        image::PutSectionHeader(file, image::kFileHeaderSize,
                                image::kSectionHeaderSize + kBoardIdRecordSize, image::kSectionRaw);
        std::copy(record.begin(), record.end(), file.begin() + kRecordAfterAnchor);
        image::SealFile(file, 0, static_cast<uint32_t>(file.size()), kIdentityAnchorGuid,
                        image::kFileFreeform, false);
        PutClipped(image, *settings.anchorAddress,
                   std::span<const uint8_t>(file.data(), kRecordAfterAnchor), lo, hi);
    }
    // Without an anchor the record stays where the anchor's file would hold it.
    uint64_t recordAt =
        settings.recordAddress
            ? *settings.recordAddress
            : uint64_t{settings.anchorAddress.value_or(kDefaultAnchorAddress)} + kRecordAfterAnchor;
    PutClipped(image, recordAt, record, lo, hi);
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

void WriteRegion(std::span<uint8_t> image, const FlashRegion& region,
                 const FlashImageSettings& settings, const std::string& contentVersion) {
    uint64_t seed = Fnv1a(contentVersion, Fnv1a(region.name));
    std::fill_n(image.begin() + region.offset, region.size, 0xFF);
    if (region.name == "ME") {
        image::WriteMeRegion(image, settings, seed);
    } else if (IsVariableStore(region)) {
        image::WriteVariableStoreVolume(image, region, settings.variables);
    } else if (region.volume) {
        image::WriteVolume(image, region, seed);
    } else {
        PutText(image, region.offset, "$VBT");
        FillPayload(image, region.offset + 4, region.offset + kIgdUsed, seed);
    }
    if (region.name == "FV_BACKUP")
        WriteSicfArea(image, settings, seed);
    if (region.name == "FV_US_MAIN")
        WriteBsaRecord(image, region, settings, seed);
    WriteIdentity(image, region, settings);
    if (region.volume && std::find(settings.brokenVolumes.begin(), settings.brokenVolumes.end(),
                                   region.name) != settings.brokenVolumes.end()) {
        le::Put32(image, region.offset + kFvSignatureOffset, 0xFFFFFFFF);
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
