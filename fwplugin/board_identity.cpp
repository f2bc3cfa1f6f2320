#include "board_identity.h"

#include <cstring>

#include "flash_layout.h"
#include "physical_memory.h"
#include "results.h"
#include "update_flags.h"

namespace fwplugin {
namespace {

// The identity anchor GUID {4CC14F19-C626-4AB6-9DEA-CA6C01FD10CD}: the record follows the
// highest copy of it in the upper half of the flash.
constexpr uint8_t kAnchorGuid[16] = {0x19, 0x4F, 0xC1, 0x4C, 0x26, 0xC6, 0xB6, 0x4A,
                                     0x9D, 0xEA, 0xCA, 0x6C, 0x01, 0xFD, 0x10, 0xCD};
// The anchor sits on an 8-byte boundary.
constexpr uint32_t kAnchorStep = 8;

bool MatchesAt(const volatile uint8_t* base, uint32_t offset, const uint8_t* pattern,
               uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) {
        if (hal::Load8(base + offset + i) != pattern[i])
            return false;
    }
    return true;
}

// Offset of the anchor, 0 when there is none (a copy at offset 0 counts as none: the record
// cannot precede it within the mapping).
uint32_t FindAnchor(const volatile uint8_t* upper) {
    for (uint32_t offset = kUpperHalfSize - sizeof(kAnchorGuid);; offset -= kAnchorStep) {
        if (MatchesAt(upper, offset, kAnchorGuid, sizeof(kAnchorGuid)))
            return offset;
        if (offset < kAnchorStep)
            return 0;
    }
}

bool FieldMatches(const BoardIdBytes& record, const BoardIdCheck& check) {
    const size_t length = std::strlen(check.expected) + (check.terminated ? 1 : 0);
    return check.offset + length <= record.size() &&
           std::memcmp(record.data() + check.offset, check.expected, length) == 0;
}

}  // namespace

static_assert(sizeof(kBoardCode) - 1 == BoardIdRecord::kBoardCodeLength);

constexpr std::array<BoardIdCheck, 3> kBoardIdChecks = {{
    {BoardIdRecord::kBoardCodeOffset, kBoardCode, false, Result::kWrongBoardCode},
    {BoardIdRecord::kModelOffset, kBoardModel, true, Result::kWrongModel},
    {BoardIdRecord::kMakerOffset, kBoardMaker, true, Result::kWrongMaker},
}};

uint32_t FindBoardIdRecord(const volatile uint8_t* upperHalf, BoardIdBytes* record) {
    const uint32_t anchor = FindAnchor(upperHalf);
    if (anchor == 0)
        return Result::kNoIdentityRecord;
    const auto* tag = reinterpret_cast<const uint8_t*>(BoardIdRecord::kTag);
    for (uint32_t at = anchor; at < kUpperHalfSize - BoardIdRecord::kTagLength; ++at) {
        if (!MatchesAt(upperHalf, at, tag, BoardIdRecord::kTagLength))
            continue;
        // A record that would run past the end of the flash is not a record.
        if (at + kBoardIdRecordSize > kUpperHalfSize)
            return Result::kNoIdentityRecord;
        hal::CopyFromMapped(record->data(), upperHalf + at, kBoardIdRecordSize);
        return Result::kSuccess;
    }
    return Result::kNoIdentityRecord;
}

uint32_t ReadBoardIdRecord(BoardIdBytes* record) {
    hal::PhysicalMapping upper = hal::MapPhysical(kUpperHalfPhysical, kUpperHalfSize);
    if (!upper)
        return Result::kDriverShell;
    const uint32_t result = FindBoardIdRecord(upper.linear, record);
    hal::UnmapPhysical(upper);
    return result;
}

bool HasBoardCode(const BoardIdBytes& record) {
    return FieldMatches(record, kBoardIdChecks[0]);
}

uint32_t CheckBoardIdFields(const BoardIdBytes& record) {
    for (const BoardIdCheck& check : kBoardIdChecks) {
        if (!FieldMatches(record, check))
            return check.failure;
    }
    if (record[BoardIdRecord::kIdentityByteOffset] != 0)
        return Result::kWrongIdentityByte;
    return Result::kSuccess;
}

uint32_t CheckBoardIdentity(const BoardIdBytes& record, uint32_t flags) {
    if (HasFlag(flags, UpdateFlags::kSkipBoardChecks))
        return Result::kSuccess;
    if (const uint32_t fields = CheckBoardIdFields(record); fields != Result::kSuccess)
        return fields;
    // A partial update keeps most of the running firmware, which must then be whole.
    if (HasFlag(flags, UpdateFlags::kPartial) && !HasFlag(flags, UpdateFlags::kSkipVolumeCheck)) {
        // The checks run before the driver shell exists: the window is mapped for them alone.
        hal::PhysicalMapping window = hal::MapPhysical(kFlashWindowPhysical, kFlashSize);
        if (!window)
            return Result::kVolumesNotIntact;
        uint32_t result = Result::kSuccess;
        // "FV_BB_AFTER_MEMORY" is no region of the layout, so its test always passes.
        for (const char* name : {"NVRAM", "FV_US_MAIN", "FV_MAIN", "FV_BB", "FV_BB_AFTER_MEMORY"}) {
            if (!VolumeIntact(window.linear, name)) {
                result = Result::kVolumesNotIntact;
                break;
            }
        }
        hal::UnmapPhysical(window);
        return result;
    }
    return Result::kSuccess;
}

}  // namespace fwplugin
