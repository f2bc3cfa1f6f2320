// The board's port 0xE0, which the firmware-update path writes the current flash command to.
#pragma once

#include <cstdint>

#include "board/latch_port.h"

namespace board {

class FlashCommandPort : public LatchPort {
  public:
    static constexpr uint16_t kPort = 0xE0;
    void Attach(Board& board) override;
};

}  // namespace board
