#pragma once

#include <cstdint>

namespace board {

inline constexpr uint64_t kPciConfigBase = 0xC0000000;
inline constexpr uint64_t kPciConfigSize = 0x10000000;  // 256 buses

constexpr uint64_t PciConfigAddress(unsigned bus, unsigned device, unsigned function,
                                    unsigned reg) {
    return kPciConfigBase | uint64_t{bus} << 20 | uint64_t{device} << 15 |
           uint64_t{function} << 12 | reg;
}

}  // namespace board
