// Model-specific registers through the driver-access library.
#pragma once

#include <cstdint>

#include "hwax.h"

namespace hal {

inline uint64_t ReadMsr(uint32_t index) {
    uint64_t value = 0;
    HWAX_ReadMSR(index, &value);
    return value;
}

inline void WriteMsr(uint32_t index, uint64_t value) {
    HWAX_WriteMSR(index, &value);
}

}  // namespace hal
