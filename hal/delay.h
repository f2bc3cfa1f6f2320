#pragma once

#include <cstdint>

namespace hal {

// Busy-wait on the millisecond tick count until it has passed now + milliseconds.
void DelayMs(uint32_t milliseconds);

}  // namespace hal
