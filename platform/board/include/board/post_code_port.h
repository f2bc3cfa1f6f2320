// The POST code port 0x80, shown on the board's two-digit display.
#pragma once

#include <cstdint>

#include "board/latch_port.h"

namespace board {

class PostCodePort : public LatchPort {
  public:
    static constexpr uint16_t kPort = 0x80;
    void Attach(Board& board) override;
};

}  // namespace board
