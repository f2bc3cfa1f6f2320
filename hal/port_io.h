// Byte and dword I/O port access through the driver-access library.
#pragma once

#include <cstdint>

namespace hal {

uint8_t ReadPortByte(uint16_t port);
uint32_t ReadPortDword(uint16_t port);
void WritePortByte(uint16_t port, uint8_t value);

}  // namespace hal
