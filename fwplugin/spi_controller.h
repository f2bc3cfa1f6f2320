// Reading the flash through the SPI controller's hardware-sequencing registers: the lower
// half of the flash is not decoded as memory.
#pragma once

#include <cstdint>

#include "flash_fault.h"

namespace fwplugin {

// Read `length` bytes at flash `address` into `out` (plain or mapped memory) through the controller
// registers mapped at `registers`, in cycles of at most 64 bytes. Fails with the flash address
// of the first cycle the controller does not finish.
FlashOutcome ControllerRead(volatile uint8_t* registers, uint32_t address, volatile uint8_t* out,
                            uint32_t length);

}  // namespace fwplugin
