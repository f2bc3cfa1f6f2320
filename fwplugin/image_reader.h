// Reading the current flash contents back: the recovery path and the extension through the
// SPI controller, the upper half from the flash window.
#pragma once

#include <cstdint>

#include "driver_shell.h"
#include "flash_fault.h"

namespace fwplugin {

// Fills exactly the three ranges of `buffer` (32 MiB) that the board lets software read;
// every other byte is left as it was. Fails at the first controller cycle that never finishes.
FlashOutcome ReadImage(DriverShell& shell, uint8_t* buffer);

}  // namespace fwplugin
