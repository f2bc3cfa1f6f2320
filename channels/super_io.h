// Super I/O chip on the LPC bus: configuration registers behind the index/data pair
// 0x2E/0x2F, the hardware monitor behind 0x295/0x296, and the general-purpose I/O pins of
// its GPIO logical devices.
//
// Each configuration access is a whole sequence: enter the configuration mode, select the
// logical device, access one register, leave. None of these functions takes a lock: the
// firmware uses the same chip, so callers hold the ACPI global lock around their series of
// calls (the hardware monitor's bank register is shared state too).
//
// The chip has no status register: a chip that did not take the entry key, or whose data
// port did not answer, shows only as a read of all ones (an undriven LPC read). A read of
// 0xFF from a register that never holds it on this board (the activation registers of the
// GPIO logical devices, the low-speed switches, the global 0x28 and 0x2C; a GPIO direction
// register, by contrast, resets to 0xFF) and a bank-select read of 0xFF (the monitor powers
// on at 0x80 and the system selects banks 1 to 11 only) are transactions that did not
// complete (transaction_record.h). A value built from such a read is not written back.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace channels {

inline constexpr uint16_t SIO_INDEX = 0x2E;  // configuration index port
inline constexpr uint16_t SIO_DATA = 0x2F;   // configuration data port

// The key pair written to the index port: two 0x87 open the configuration registers, 0xAA
// closes them again. Writes outside the pair are ignored by the chip.
struct SioConfigModeKey {
    std::array<uint8_t, 2> enter;
    uint8_t exit;
};
inline constexpr SioConfigModeKey kSioConfigModeKey{{0x87, 0x87}, 0xAA};

inline constexpr uint8_t SIO_LDN_SELECT = 0x07;  // logical device number select
inline constexpr uint8_t SIO_ACTIVATE = 0x30;    // logical device activate

// A read the chip did not answer gives 0xFF, what the bus reads.
uint8_t SioReadRegister(uint8_t ldn, uint8_t reg);
void SioWriteRegister(uint8_t ldn, uint8_t reg, uint8_t value);
// Read-modify-write inside one configuration sequence; a read that did not complete is not
// written back (the sequence still leaves the configuration mode).
void SioSetBits(uint8_t ldn, uint8_t reg, uint8_t mask);
void SioClearBits(uint8_t ldn, uint8_t reg, uint8_t mask);
// Register 0x30 |= bits (one read sequence, then a write sequence if the read completed).
void SioActivate(uint8_t ldn, uint8_t bits);
// Bit `bit` (0-7) of the register becomes `value` (only its bit 0 counts); as SioActivate.
void SioWriteBit(uint8_t ldn, uint8_t reg, uint8_t bit, uint8_t value);
// Whether the last configuration read (of any of the functions above) completed.
bool SioLastTransactionCompleted();

// --- hardware monitor ---
inline constexpr uint16_t HWM_INDEX = 0x295;  // hardware monitor index port
inline constexpr uint16_t HWM_DATA = 0x296;   // hardware monitor data port
// Low four bits select the bank; the high four belong to other functions and are kept.
inline constexpr uint8_t HWM_BANK_SELECT = 0x4E;

// A bank select whose read did not complete writes nothing: the high four bits are not known.
// HwmRead and HwmWrite then touch no register of the bank (a read gives 0xFF).
void HwmSelectBank(uint8_t bank);
uint8_t HwmRead(uint8_t bank, uint8_t reg);
void HwmWrite(uint8_t bank, uint8_t reg, uint8_t value);
// Whether the bank select of the last HwmSelectBank, HwmRead or HwmWrite completed.
bool HwmLastTransactionCompleted();

// --- GPIO pins ---
// A pin code is two decimal digits: group = code / 10 (0-9), bit = code % 10 (0-7).
struct SioGpioGroup {
    uint8_t tag;  // carried by the firmware's table, read by nothing
    uint8_t ldn;
    uint8_t activateBits;       // in register 0x30 of the logical device
    uint8_t directionRegister;  // 1 = input, 0 = output
    uint8_t dataRegister;       // pin levels
};

inline constexpr std::array<SioGpioGroup, 10> SioGpioGroupTable{{
    {0xE9, 0x08, 0x02, 0xE0, 0xE1},
    {0xE0, 0x08, 0x80, 0xF0, 0xF1},
    {0xE1, 0x09, 0x01, 0xE0, 0xE1},
    {0xE2, 0x09, 0x02, 0xE4, 0xE5},
    {0xE3, 0x09, 0x04, 0xF0, 0xF1},
    {0xE4, 0x09, 0x08, 0xF4, 0xF5},
    {0xE5, 0x07, 0x01, 0xF4, 0xF5},
    {0xE6, 0x07, 0x02, 0xE0, 0xE1},
    {0xE7, 0x07, 0x04, 0xE4, 0xE5},
    {0xEA, 0x07, 0x08, 0xE8, 0xE9},
}};

struct SioGpioDataRegister {
    uint8_t ldn;
    uint8_t dataRegister;
};

// The logical device and data register of a pin group; nothing for a group outside the table.
std::optional<SioGpioDataRegister> SioGpioGroupRegisters(uint8_t group);

}  // namespace channels

namespace OemLib {

// Make a Super I/O pin an input, or an output at `level`. An invalid pin code is refused
// with a trace and touches no port.
void ConfigSioGpio(uint8_t pin, uint8_t input, uint8_t level);

}  // namespace OemLib
