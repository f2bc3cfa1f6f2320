#include "port_io.h"

#include "hwax.h"

namespace hal {

uint8_t ReadPortByte(uint16_t port) {
    uint32_t receiver = 0;
    GetPortVal(port, &receiver, 1);
    // Only the low byte is defined after a byte read.
    return static_cast<uint8_t>(receiver & 0xFF);
}

uint32_t ReadPortDword(uint16_t port) {
    uint32_t receiver = 0;
    GetPortVal(port, &receiver, 4);
    return receiver;
}

void WritePortByte(uint16_t port, uint8_t value) {
    SetPortVal(port, value, 1);
}

}  // namespace hal
