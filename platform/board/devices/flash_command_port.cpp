/*
 * Claims a single I/O port on the board for this device.
 */
#include "board/flash_command_port.h"

#include "board/board.h"

namespace board {

void FlashCommandPort::Attach(Board& board) {
    board.Ports().Claim(kPort, kPort, this, "flash command port");
}

}  // namespace board
