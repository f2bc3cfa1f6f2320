#include "board/pch_gpio.h"

#include <array>

#include <fmt/format.h>

#include "board/board.h"
#include "board/register_bytes.h"

namespace board {
namespace {

struct PadGroup {
    uint8_t portId;
    uint16_t padConfigBase;
    uint8_t padCount;
};
// The position in this table is the group number carried in a pad id, so reordering rows renumbers
// pads.
constexpr std::array<PadGroup, 20> kPadGroups{{
    {0x6E, 0x700, 25}, {0x6E, 0x890, 23}, {0x6E, 0xA00, 12}, {0x6E, 0xAC0, 27}, {0x6E, 0xC70, 8},
    {0x6D, 0x700, 24}, {0x6D, 0x880, 8},  {0x6D, 0x900, 24}, {0x6C, 0x700, 17}, {0x6B, 0x700, 9},
    {0x6B, 0x790, 16}, {0x6B, 0x890, 24}, {0x6B, 0xA10, 84}, {0x6A, 0x700, 8},  {0x6A, 0x780, 23},
    {0x6A, 0x8F0, 15}, {0x6A, 0x9E0, 24}, {0x69, 0x700, 25}, {0x69, 0x890, 9},  {0x69, 0x920, 14},
}};
constexpr uint8_t kFirstCommunity = 0x69;
constexpr uint8_t kLastCommunity = 0x6E;

// DW0 after reset of a pad the firmware left as a GPIO input: pad mode GPIO, output buffer
// disabled (bit 8), input state in bit 1.
constexpr uint32_t kInputPadDw0 = 0x44000100;

}  // namespace

// Bits 23:16 of the id choose the group and bits 7:0 the pad; the other bits are ignored. Id
// 0x00010003 is pad 3 of row 1: port 0x6E, offset 0x890 plus three times kPadConfigSize. Zero
// means no such pad.
uint64_t PchGpioPads::PadAddress(uint32_t pad) {
    const uint32_t group = (pad >> 16) & 0xFF;
    const uint32_t number = pad & 0xFF;
    if (group >= kPadGroups.size() || number >= kPadGroups[group].padCount)
        return 0;
    return kPrivateConfigBase | uint64_t{kPadGroups[group].portId} << 16 |
           (kPadGroups[group].padConfigBase + number * kPadConfigSize);
}

void PchGpioPads::Configure(const ProfileNode& section) {
    ProfileNode pads = section.Child("pad_levels");
    for (const std::string& key : pads.Keys()) {
        const auto pad = static_cast<uint32_t>(ParseKey(pads, key, UINT32_MAX));
        if (PadAddress(pad) == 0) {
            throw ProfileError(
                fmt::format("profile key '{}.{}': the chipset has no such pad", pads.Path(), key));
        }
        levels_.emplace_back(
            pad, ProfileNode::ParseUnsigned(pads.Raw(key), pads.Path() + "." + key, 1) != 0);
    }
}

void PchGpioPads::Attach(Board& board) {
    memory_ = &board.Memory();
    for (unsigned community = kFirstCommunity; community <= kLastCommunity; ++community) {
        const uint64_t page = kPrivateConfigBase | uint64_t{community} << 16;
        // The whole page is backed, so offsets that belong to no pad read zero.
        memory_->AddRam(page, kPageSize, fmt::format("PCH GPIO community 0x{:X}", community));
        memory_->Ram().Fill(page, kPageSize, 0);
    }
    for (const auto& group : kPadGroups) {
        for (uint32_t number = 0; number < group.padCount; ++number) {
            memory_->Write32(kPrivateConfigBase | uint64_t{group.portId} << 16 |
                                 (group.padConfigBase + number * kPadConfigSize),
                             kInputPadDw0);
        }
    }
    // Has to follow the loop above, which would overwrite the levels.
    for (auto [pad, high] : levels_) SetPadLevel(pad, high);
}

bool PchGpioPads::PadLevel(uint32_t pad) const {
    return (memory_->Read8(PadAddress(pad)) & PAD_CFG_DW0_GPIORXSTATE) != 0;
}

void PchGpioPads::SetPadLevel(uint32_t pad, bool high) {
    const uint64_t address = PadAddress(pad);
    const uint8_t dw0 = memory_->Read8(address);
    memory_->Write8(address, static_cast<uint8_t>(high ? dw0 | PAD_CFG_DW0_GPIORXSTATE
                                                       : dw0 & ~PAD_CFG_DW0_GPIORXSTATE));
}

}  // namespace board
