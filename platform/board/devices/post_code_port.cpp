#include "board/post_code_port.h"

#include "board/board.h"

namespace board {

void PostCodePort::Attach(Board& board) {
    board.Ports().Claim(kPort, kPort, this, "POST code");
}

}  // namespace board
