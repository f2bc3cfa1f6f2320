// GPIO pads of the chipset (PCH). Every pad has 16 bytes of configuration registers in its
// community's private register space, which the chipset decodes at 0xE0000000 with the
// community's port ID in bits 23:16. The fan items read a pad's input state from there.
#pragma once

#include <array>
#include <cstdint>

namespace channels {

// A pad identifier: group index in bits 23:16, pad number within the group in bits 7:0.
struct PchGpioGroup {
    uint8_t portId;          // sideband port ID of the group's community
    uint16_t padConfigBase;  // offset of the group's first pad configuration register
    uint8_t padCount;
};

inline constexpr std::array<PchGpioGroup, 20> PchGpioGroupTable{{
    {0x6E, 0x700, 25}, {0x6E, 0x890, 23}, {0x6E, 0xA00, 12}, {0x6E, 0xAC0, 27}, {0x6E, 0xC70, 8},
    {0x6D, 0x700, 24}, {0x6D, 0x880, 8},  {0x6D, 0x900, 24}, {0x6C, 0x700, 17}, {0x6B, 0x700, 9},
    {0x6B, 0x790, 16}, {0x6B, 0x890, 24}, {0x6B, 0xA10, 84}, {0x6A, 0x700, 8},  {0x6A, 0x780, 23},
    {0x6A, 0x8F0, 15}, {0x6A, 0x9E0, 24}, {0x69, 0x700, 25}, {0x69, 0x890, 9},  {0x69, 0x920, 14},
}};

inline constexpr uint32_t PCH_PCR_BASE = 0xE0000000;  // private configuration space
inline constexpr uint32_t kPchPadConfigSize = 16;
// Bit 1 of the first byte of a pad's PAD_CFG_DW0: the pad's input (RX) state.
inline constexpr uint8_t PAD_CFG_DW0_RX_STATE = 0x02;

// Returned for a pad whose group or number lies outside the table: no register is there.
inline constexpr uint32_t kPchGpioNoPad = 0;

// Physical address of the pad's first configuration register, or kPchGpioNoPad.
uint32_t PchGpioPadToMmioAddress(uint32_t pad);

// 1 when the pad's input is high, else 0 (also for an unknown pad or a failed mapping).
uint8_t PchGpioReadRxState(uint32_t pad);

}  // namespace channels
