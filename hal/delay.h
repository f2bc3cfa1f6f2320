#pragma once

#include <cstdint>

namespace hal {

// Busy-wait on the millisecond tick count until more than `milliseconds` have passed.
void DelayMs(uint32_t milliseconds);

// Milliseconds from `start` to `now` on the 32-bit tick count. Unsigned subtraction stays
// right across the wrap at 2^32 ms; a deadline computed as start + n does not (it wraps to a
// small number, or sits at 0xFFFFFFFF where "greater than" never comes).
constexpr uint32_t TicksSince(uint32_t start, uint32_t now) {
    return now - start;
}

}  // namespace hal
