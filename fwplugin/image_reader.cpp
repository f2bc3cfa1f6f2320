#include "image_reader.h"

#include "flash_layout.h"
#include "physical_memory.h"
#include "spi_controller.h"

namespace fwplugin {

void ReadImage(DriverShell& shell, uint8_t* buffer) {
    ControllerRead(shell.Controller(), kRecoveryOffset, buffer + kRecoveryOffset, kRecoverySize);
    ControllerRead(shell.Controller(), kExtensionOffset, buffer + kExtensionOffset, kExtensionSize);
    hal::CopyFromMapped(buffer + kUpperHalfOffset, shell.Window() + kUpperHalfOffset,
                        kUpperHalfSize);
}

}  // namespace fwplugin
