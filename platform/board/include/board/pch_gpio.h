// GPIO pads of the chipset: each community's pad configuration registers are one page of
// plain memory in the private configuration space, 0xE0000000 | port ID << 16. A pad owns 16
// bytes from its group's pad configuration offset; bit 1 of its DW0 is the input (RX) state,
// which follows the level on the pad.
//
//   "pch_gpio": { "pad_levels": { "0x080B000D": 1 } }
//
// Pads are named as the chipset's pad identifiers: group in bits 23:16, pad number in bits
// 7:0 (the other bits are ignored). Mapping failures come from memory.map_failures.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "board/device.h"

namespace board {

class PhysicalMemory;

class PchGpioPads : public Device {
  public:
    static constexpr uint64_t kPrivateConfigBase = 0xE0000000;
    static constexpr uint32_t kPadConfigSize = 16;
    static constexpr uint8_t PAD_CFG_DW0_GPIORXSTATE = 0x02;  // DW0 bit 1: the pad's input level

    void Configure(const ProfileNode& section) override;
    void Attach(Board& board) override;

    // Physical address of the pad's DW0; 0 for a pad the chipset does not have.
    static uint64_t PadAddress(uint32_t pad);
    bool PadLevel(uint32_t pad) const;
    void SetPadLevel(uint32_t pad, bool high);

  private:
    PhysicalMemory* memory_ = nullptr;
    std::vector<std::pair<uint32_t, bool>> levels_;
};

}  // namespace board
