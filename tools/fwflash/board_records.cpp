#include "board_records.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "byte_order/little_endian.h"
#include "flash_layout.h"
#include "update_flags.h"

namespace tools {
namespace {

// Records of the "SICF" area start behind an 8-byte area header; each is a signature, a
// length and the data padded to 4 bytes; an erased signature ends the list.
constexpr uint32_t kSicfFirstRecord = 8;
constexpr uint32_t kSicfRecordHeader = 8;
constexpr uint32_t kErasedSignature = 0xFFFFFFFF;
constexpr uint8_t kSicfSignature[4] = {'S', 'I', 'C', 'F'};
constexpr uint8_t kBsaTag[4] = {'B', 'S', 'A', '_'};

struct AreaRecord {
    uint32_t offset;  // from the start of the area
    uint32_t length;  // header and padded data
};

std::vector<AreaRecord> SicfAreaRecords(const uint8_t* area) {
    std::vector<AreaRecord> records;
    for (uint32_t at = kSicfFirstRecord; at + kSicfRecordHeader <= fwplugin::kSicfAreaSize;) {
        if (le::Get32(area + at) == kErasedSignature)
            break;
        const uint64_t padded = (uint64_t{le::Get32(area + at + 4)} + 3) & ~uint64_t{3};
        // A record that runs past the area ends the walk.
        if (at + kSicfRecordHeader + padded > fwplugin::kSicfAreaSize)
            break;
        records.push_back({at, static_cast<uint32_t>(kSicfRecordHeader + padded)});
        at += static_cast<uint32_t>(kSicfRecordHeader + padded);
    }
    return records;
}

std::optional<AreaRecord> FindSicfRecord(const uint8_t* area) {
    for (const AreaRecord& record : SicfAreaRecords(area)) {
        if (std::memcmp(area + record.offset, kSicfSignature, 4) == 0)
            return record;
    }
    return std::nullopt;
}

// Offset of the "BSA_" tag in "FV_US_MAIN" with its data length, when the record lies
// wholly inside the region.
std::optional<std::pair<uint32_t, uint32_t>> FindBsaRecord(const uint8_t* region, uint32_t size) {
    for (uint32_t at = 0; at + 4 <= size; ++at) {
        if (std::memcmp(region + at, kBsaTag, 4) != 0)
            continue;
        if (at + 8 > size)
            return std::nullopt;
        const uint32_t length = le::Get32(region + at + 4);
        if (length > size - at - 8)
            return std::nullopt;
        return std::make_pair(at, length);
    }
    return std::nullopt;
}

}  // namespace

bool HasSicfRecord(const uint8_t* image) {
    return FindSicfRecord(image + fwplugin::kSicfAreaOffset).has_value();
}

void CarryBoardRecords(uint8_t* image, const uint8_t* running, uint32_t flags) {
    using namespace fwplugin;
    uint8_t* area = image + kSicfAreaOffset;
    const uint8_t* runningArea = running + kSicfAreaOffset;
    if (!HasFlag(flags, UpdateFlags::kWholeBackup)) {
        std::vector<uint8_t> merged(kSicfAreaSize, 0xFF);
        if (const auto own = FindSicfRecord(area)) {
            std::copy(runningArea, runningArea + kSicfFirstRecord, merged.begin());
            uint32_t at = kSicfFirstRecord;
            for (const AreaRecord& record : SicfAreaRecords(runningArea)) {
                if (std::memcmp(runningArea + record.offset, kSicfSignature, 4) == 0)
                    continue;
                std::copy(runningArea + record.offset, runningArea + record.offset + record.length,
                          merged.begin() + at);
                at += record.length;
            }
            if (at + own->length <= kSicfAreaSize)
                std::copy(area + own->offset, area + own->offset + own->length,
                          merged.begin() + at);
        } else {
            // No record of its own: the update leaves the area as it was.
            std::copy(runningArea, runningArea + kSicfAreaSize, merged.begin());
        }
        std::copy(merged.begin(), merged.end(), area);
    }
    if (!HasFlag(flags, UpdateFlags::kNoBsaCarry)) {
        const FlashRegion* usMain =
            std::find_if(FlashLayout.begin(), FlashLayout.end(),
                         [](const FlashRegion& region) { return region.name == "FV_US_MAIN"; });
        const auto from = FindBsaRecord(running + usMain->offset, usMain->size);
        const auto to = FindBsaRecord(image + usMain->offset, usMain->size);
        if (from && to && from->second == to->second) {
            std::copy_n(running + usMain->offset + from->first + 8, from->second,
                        image + usMain->offset + to->first + 8);
        }
    }
}

}  // namespace tools
