#include "firmware_records.h"

#include <optional>
#include <vector>

#include "byte_order/little_endian.h"
#include "flash_layout.h"
#include "physical_buffer.h"
#include "physical_memory.h"

namespace fwplugin {
namespace {

constexpr uint32_t kBsaTag = le::FourCc("BSA_");
constexpr uint32_t kSicfTag = le::FourCc("SICF");
// A record is a tag, a 32-bit length, and the data.
constexpr uint32_t kRecordHeaderSize = 8;
// "SICF" area: an 8-byte area header, then records padded to 4 bytes; an erased tag ends it.
constexpr uint32_t kSicfAreaHeaderSize = 8;
constexpr uint32_t kSicfListEnd = 0xFFFFFFFF;

// The tag and length of a record at `offset` of an area, read from either side.
struct RecordView {
    uint32_t offset;
    uint32_t tag;
    uint32_t length;
    uint32_t span;  // header, data and padding
};

// Walk the records of a "SICF" area held in `area` (a plain copy). A record whose data
// would run past the area ends the walk before it.
template <class Visit>
void WalkSicfRecords(const std::vector<uint8_t>& area, Visit&& visit) {
    uint64_t offset = kSicfAreaHeaderSize;
    while (offset + kRecordHeaderSize <= area.size()) {
        const uint32_t tag = le::Get32(area.data() + offset);
        if (tag == kSicfListEnd)
            return;
        const uint32_t length = le::Get32(area.data() + offset + 4);
        const uint64_t span = kRecordHeaderSize + ((static_cast<uint64_t>(length) + 3) & ~3ull);
        if (offset + kRecordHeaderSize + length > area.size())
            return;
        // The padding of the last record may reach the end of the area exactly.
        const uint64_t kept = offset + span <= area.size() ? span : area.size() - offset;
        visit(RecordView{static_cast<uint32_t>(offset), tag, length, static_cast<uint32_t>(kept)});
        offset += span;
    }
}

std::optional<uint32_t> FindTag(const uint8_t* data, uint32_t size, uint32_t tag) {
    for (uint32_t i = 0; i + 4 <= size; ++i) {
        if (le::Get32(data + i) == tag)
            return i;
    }
    return std::nullopt;
}

std::optional<uint32_t> FindTagMapped(const volatile uint8_t* data, uint32_t size, uint32_t tag) {
    for (uint32_t i = 0; i + 4 <= size; ++i) {
        if (hal::Load8(data + i) != static_cast<uint8_t>(tag))
            continue;
        uint8_t candidate[4];
        hal::CopyFromMapped(candidate, data + i, 4);
        if (le::Get32(candidate) == tag)
            return i;
    }
    return std::nullopt;
}

}  // namespace

bool CarryBsaRecord(const volatile uint8_t* window, uint8_t* image) {
    const FlashRegion* region = FindRegion("FV_US_MAIN");
    const volatile uint8_t* running = window + region->offset;
    uint8_t* target = image + region->offset;
    const auto runningAt = FindTagMapped(running, region->size, kBsaTag);
    if (!runningAt)
        return false;
    const auto imageAt = FindTag(target, region->size, kBsaTag);
    if (!imageAt)
        return false;
    // The length field and the data must lie inside the region on both sides.
    if (*runningAt + kRecordHeaderSize > region->size ||
        *imageAt + kRecordHeaderSize > region->size)
        return false;
    uint8_t field[4];
    hal::CopyFromMapped(field, running + *runningAt + 4, 4);
    const uint32_t length = le::Get32(field);
    if (le::Get32(target + *imageAt + 4) != length)
        return false;
    if (static_cast<uint64_t>(*runningAt) + kRecordHeaderSize + length > region->size ||
        static_cast<uint64_t>(*imageAt) + kRecordHeaderSize + length > region->size)
        return false;
    hal::CopyFromMapped(target + *imageAt + kRecordHeaderSize,
                        running + *runningAt + kRecordHeaderSize, length);
    return true;
}

uint32_t SicfRecordsEnd(const std::vector<uint8_t>& area) {
    uint32_t end = kSicfAreaHeaderSize;
    WalkSicfRecords(area, [&](const RecordView& r) { end = r.offset + r.span; });
    return end;
}

namespace {

size_t CountSicfRecords(const std::vector<uint8_t>& area) {
    size_t count = 0;
    WalkSicfRecords(area, [&](const RecordView&) { ++count; });
    return count;
}

// The running firmware's area. Records staged in the area's last block were put there by an
// update that went on to rewrite the first block and did not finish the area (finishing it
// erases the staging block again): the first block may hold anything since (an erase that
// failed under a program leaves a mix of the old and the new bytes), so the staged copy wins.
std::vector<uint8_t> RunningSicfArea(const volatile uint8_t* window) {
    std::vector<uint8_t> staged(kSicfAreaSize, 0xFF);
    hal::CopyFromMapped(staged.data(), window + kSicfAreaOffset + kSicfStagingOffset,
                        kFlashBlockSize);
    if (CountSicfRecords(staged) != 0)
        return staged;
    std::vector<uint8_t> area(kSicfAreaSize);
    hal::CopyFromMapped(area.data(), window + kSicfAreaOffset, kSicfAreaSize);
    return area;
}

}  // namespace

bool MergeSicfArea(const volatile uint8_t* window, uint8_t* image, std::vector<uint8_t>* running) {
    std::vector<uint8_t> imageArea(image + kSicfAreaOffset,
                                   image + kSicfAreaOffset + kSicfAreaSize);
    std::optional<RecordView> imageSicf;
    WalkSicfRecords(imageArea, [&](const RecordView& r) {
        if (r.tag == kSicfTag && !imageSicf)
            imageSicf = r;
    });
    if (!imageSicf)
        return false;

    PhysicalBuffer work;
    if (!AllocateBuffer(&work, kSicfAreaSize) || !MapBuffer(&work)) {
        ReleaseBuffer(&work);
        return false;
    }
    volatile uint8_t* out = work.Linear();
    FillMapped(out, 0xFF, kSicfAreaSize);

    *running = RunningSicfArea(window);
    const std::vector<uint8_t>& runningArea = *running;
    hal::CopyToMapped(out, runningArea.data(), kSicfAreaHeaderSize);
    uint32_t filled = kSicfAreaHeaderSize;
    bool fits = true;
    WalkSicfRecords(runningArea, [&](const RecordView& r) {
        if (r.tag == kSicfTag || !fits)
            return;
        if (filled + r.span > kSicfAreaSize) {
            fits = false;
            return;
        }
        hal::CopyToMapped(out + filled, runningArea.data() + r.offset, r.span);
        filled += r.span;
    });
    if (fits && filled + imageSicf->span <= kSicfAreaSize) {
        hal::CopyToMapped(out + filled, imageArea.data() + imageSicf->offset, imageSicf->span);
        hal::CopyFromMapped(image + kSicfAreaOffset, out, kSicfAreaSize);
    } else {
        fits = false;
    }
    ReleaseBuffer(&work);
    return fits;
}

}  // namespace fwplugin
