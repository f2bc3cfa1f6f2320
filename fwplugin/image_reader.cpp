/*
 * Fills a buffer laid out like the flash, each range landing at its own flash offset, with two
 * controller reads followed by a window copy.
 */
#include "image_reader.h"

#include "flash_layout.h"
#include "physical_memory.h"
#include "spi_controller.h"

namespace fwplugin {

FlashOutcome ReadImage(DriverShell& shell, uint8_t* buffer) {
    FlashOutcome read = ControllerRead(shell.Controller(), kRecoveryOffset,
                                       buffer + kRecoveryOffset, kRecoverySize);
    if (!read)
        read = ControllerRead(shell.Controller(), kExtensionOffset, buffer + kExtensionOffset,
                              kExtensionSize);
    // A set outcome is a fault, so a failed first read skips the second and both skip the window
    // copy.
    if (read)
        return read;
    hal::CopyFromMapped(buffer + kUpperHalfOffset, shell.Window() + kUpperHalfOffset,
                        kUpperHalfSize);
    return std::nullopt;
}

}  // namespace fwplugin
