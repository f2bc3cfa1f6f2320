#include "delay.h"

#include "os/os.h"

namespace hal {

void DelayMs(uint32_t milliseconds) {
    const uint32_t start = os::GetTickCount();
    // Spin without sleeping: the overclocking mailbox and SMBus waits are a few ms at most.
    while (TicksSince(start, os::GetTickCount()) <= milliseconds) {
    }
}

}  // namespace hal
