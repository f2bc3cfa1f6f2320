// The POST code port 0x80 (shown on the board's two-digit display) and the board's port
// 0xE0, which the firmware-update path writes the current flash command to. Both latch the
// last byte written and keep the bytes in order for whoever inspects the board.
#pragma once

#include <cstdint>
#include <vector>

#include "board/device.h"
#include "board/ports.h"

namespace board {

class LatchPort : public Device, public PortDevice {
  public:
    void Configure(const ProfileNode&) override {}
    uint32_t PortRead(uint16_t, uint32_t) override { return last_; }
    void PortWrite(uint16_t, uint32_t value, uint32_t, const SmiRegisters&) override {
        last_ = static_cast<uint8_t>(value);
        history_.push_back(last_);
    }

    uint8_t Last() const { return last_; }
    const std::vector<uint8_t>& History() const { return history_; }

  protected:
    uint8_t last_ = 0;
    std::vector<uint8_t> history_;
};

class PostCodePort : public LatchPort {
  public:
    static constexpr uint16_t kPort = 0x80;
    void Attach(Board& board) override;
};

class FlashCommandPort : public LatchPort {
  public:
    static constexpr uint16_t kPort = 0xE0;
    void Attach(Board& board) override;
};

}  // namespace board
