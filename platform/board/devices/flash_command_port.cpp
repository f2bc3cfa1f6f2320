/*
 * Claims one port for this device, under a fixed label, when attached.
 */
#include "board/board.h"
#include "board/post_code.h"

namespace board {

void FlashCommandPort::Attach(Board& board) {
    board.Ports().Claim(kPort, kPort, this, "flash command port");
}

BOARD_REGISTER_DEVICE(FlashCommandPort, "flash_command_port");

}  // namespace board
