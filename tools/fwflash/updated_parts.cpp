#include "updated_parts.h"

#include "board_records.h"
#include "flash_layout.h"
#include "update_flags.h"

namespace tools {
namespace {

constexpr UpdatedPart kUpdatedParts[] = {
    {"FV_MAIN_EXTENDED", 0x710000, 0x200000,
     fwplugin::UpdateFlags::kPartial | fwplugin::UpdateFlags::kNeverExtension, 0, 0, false},
    {"NVRAM", 0x1000000, 0x30000, fwplugin::UpdateFlags::kPartial, fwplugin::UpdateFlags::kClearNv,
     0, false},
    {"NVRAM_BACKUP", 0x1030000, 0x30000, fwplugin::UpdateFlags::kPartial,
     fwplugin::UpdateFlags::kClearNv, 0, false},
    {"FV_BACKUP", 0x1060000, 0x4000, 0, 0, fwplugin::UpdateFlags::kWholeBackup, false},
    {"SICF", 0x1064000, 0x4000, 0, 0, 0, true},
    {"FV_BACKUP", 0x1068000, 0x8000, 0, 0, fwplugin::UpdateFlags::kWholeBackup, false},
    {"FV_DATA", 0x1090000, 0x200000, fwplugin::UpdateFlags::kPartial, 0, 0, false},
    {"FV_US_MAIN", 0x1290000, 0x40000, fwplugin::UpdateFlags::kPartial,
     fwplugin::UpdateFlags::kNoBsaCarry, 0, false},
    // The volume signature, written alone with one request after everything else.
    {"FV_US_MAIN signature", 0x1290028, 4, fwplugin::UpdateFlags::kPartial,
     fwplugin::UpdateFlags::kNoBsaCarry, 0, false},
    {"FV_MAIN", 0x12D0000, 0x9F0000, fwplugin::UpdateFlags::kPartial, 0, 0, false},
    {"FV_US_MR_ROM", 0x1CC0000, 0x10000, fwplugin::UpdateFlags::kPartial, 0, 0, false},
    {"FV_BB_AFTER_MEMORY_WRAPPER", 0x1CD0000, 0xC0000, fwplugin::UpdateFlags::kPartial, 0, 0,
     false},
    {"FV_FSP_S", 0x1D90000, 0x80000, fwplugin::UpdateFlags::kPartial, 0, 0, false},
    {"FV_FSP_M", 0x1E10000, 0xE0000, fwplugin::UpdateFlags::kPartial, 0, 0, false},
    {"FV_FSP_T", 0x1EF0000, 0x10000, fwplugin::UpdateFlags::kPartial, 0, 0, false},
    {"FV_BB", 0x1F00000, 0x100000, fwplugin::UpdateFlags::kPartial, 0, 0, false},
};

}  // namespace

bool UpdatedPart::Selected(uint32_t flags, const uint8_t* image) const {
    if (onlyWith != 0 && (flags & onlyWith) == 0)
        return false;
    if ((flags & skippedWith) != 0 && (flags & keptWith) == 0)
        return false;
    if (sicfArea && (flags & fwplugin::UpdateFlags::kWholeBackup) == 0 && !HasSicfRecord(image))
        return false;
    return true;
}

std::span<const UpdatedPart> UpdatedParts() {
    return kUpdatedParts;
}

const UpdatedPart* UpdatedPartAt(uint32_t address, uint32_t length) {
    // The signature write is told apart by its length.
    for (const UpdatedPart& part : kUpdatedParts) {
        if (part.length < fwplugin::kFlashBlockSize && address == part.offset &&
            length == part.length)
            return &part;
    }
    for (const UpdatedPart& part : kUpdatedParts) {
        if (part.length >= fwplugin::kFlashBlockSize && address - part.offset < part.length)
            return &part;
    }
    return nullptr;
}

}  // namespace tools
