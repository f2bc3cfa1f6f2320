#include "delay.h"

#include "os/os.h"

namespace hal {

void DelayMs(uint32_t milliseconds) {
    const uint32_t deadline = os::GetTickCount() + milliseconds;
    // Spin without sleeping: the overclocking mailbox and SMBus waits are a few ms at most.
    while (os::GetTickCount() <= deadline) {
    }
}

}  // namespace hal
