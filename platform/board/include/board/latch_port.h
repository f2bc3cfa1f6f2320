// A port that latches the last byte written and keeps the bytes in order for whoever
// inspects the board (the POST code port, the flash command port).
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

}  // namespace board
