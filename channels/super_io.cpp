#include "super_io.h"

#include "port_io.h"
#include "trace.h"
#include "transaction_record.h"

namespace channels {
namespace {

void EnterConfigMode() {
    for (uint8_t key : kSioConfigModeKey.enter) hal::WritePortByte(SIO_INDEX, key);
}

void ExitConfigMode() {
    hal::WritePortByte(SIO_INDEX, kSioConfigModeKey.exit);
}

void SelectRegister(uint8_t ldn, uint8_t reg) {
    hal::WritePortByte(SIO_INDEX, SIO_LDN_SELECT);
    hal::WritePortByte(SIO_DATA, ldn);
    hal::WritePortByte(SIO_INDEX, reg);
}

// One enter-select-access-leave sequence; `access` runs on the selected register.
template <class Access>
void ConfigSequence(uint8_t ldn, uint8_t reg, Access&& access) {
    EnterConfigMode();
    SelectRegister(ldn, reg);
    access();
    ExitConfigMode();
}

// What an LPC read gives when nothing drives the data port.
constexpr uint8_t kUndrivenRead = 0xFF;

// Registers the system reads that never read all ones on this board: bits no function uses
// read 0. Global registers (below 0x30) are listed under logical device 0.
struct SioRegister {
    uint8_t ldn;
    uint8_t reg;
};
constexpr SioRegister kNeverAllOnes[] = {
    {0x00, 0x28},  // bit 4 holds fan source changes
    {0x00, 0x2C},  // bit 3 follows the fan 3 switch
    {0x07, SIO_ACTIVATE},
    {0x08, SIO_ACTIVATE},
    {0x09, SIO_ACTIVATE},
    {0x0D, 0xE1},  // the six low-speed switches
};

// A read of all ones from one of them is a chip that did not answer.
bool AnswerMissing(uint8_t ldn, uint8_t reg, uint8_t value) {
    if (value != kUndrivenRead)
        return false;
    const uint8_t owner = reg < SIO_ACTIVATE ? 0 : ldn;
    for (const SioRegister& r : kNeverAllOnes) {
        if (r.ldn == owner && r.reg == reg)
            return true;
    }
    return false;
}

bool g_sioLastCompleted = true;
bool g_hwmLastCompleted = true;

// Read the selected register; records whether the chip answered.
uint8_t ReadConfigData(uint8_t ldn, uint8_t reg) {
    const uint8_t value = hal::ReadPortByte(SIO_DATA);
    g_sioLastCompleted = !AnswerMissing(ldn, reg, value);
    RecordTransaction(g_sioLastCompleted);
    return value;
}

// Read-modify-write of one register inside one sequence.
template <class Modify>
void ModifyRegister(uint8_t ldn, uint8_t reg, Modify modify) {
    ConfigSequence(ldn, reg, [&] {
        const uint8_t current = ReadConfigData(ldn, reg);
        if (g_sioLastCompleted)
            hal::WritePortByte(SIO_DATA, modify(current));
    });
}

}  // namespace

uint8_t SioReadRegister(uint8_t ldn, uint8_t reg) {
    uint8_t value = 0;
    ConfigSequence(ldn, reg, [&] { value = ReadConfigData(ldn, reg); });
    return value;
}

void SioWriteRegister(uint8_t ldn, uint8_t reg, uint8_t value) {
    ConfigSequence(ldn, reg, [&] { hal::WritePortByte(SIO_DATA, value); });
}

void SioSetBits(uint8_t ldn, uint8_t reg, uint8_t mask) {
    ModifyRegister(ldn, reg, [&](uint8_t current) { return static_cast<uint8_t>(current | mask); });
}

void SioClearBits(uint8_t ldn, uint8_t reg, uint8_t mask) {
    ModifyRegister(ldn, reg,
                   [&](uint8_t current) { return static_cast<uint8_t>(current & ~mask); });
}

void SioActivate(uint8_t ldn, uint8_t bits) {
    const uint8_t current = SioReadRegister(ldn, SIO_ACTIVATE);
    if (g_sioLastCompleted)
        SioWriteRegister(ldn, SIO_ACTIVATE, current | bits);
}

void SioWriteBit(uint8_t ldn, uint8_t reg, uint8_t bit, uint8_t value) {
    // A level other than 0 or 1 would otherwise spill into the neighbouring pins' bits.
    const uint8_t mask = static_cast<uint8_t>(1u << bit);
    const uint8_t level = static_cast<uint8_t>((value & 1u) << bit);
    const uint8_t current = SioReadRegister(ldn, reg);
    if (g_sioLastCompleted)
        SioWriteRegister(ldn, reg, static_cast<uint8_t>((current & ~mask) | level));
}

bool SioLastTransactionCompleted() {
    return g_sioLastCompleted;
}

void HwmSelectBank(uint8_t bank) {
    hal::WritePortByte(HWM_INDEX, HWM_BANK_SELECT);
    const uint8_t old = hal::ReadPortByte(HWM_DATA);
    g_hwmLastCompleted = old != kUndrivenRead;
    RecordTransaction(g_hwmLastCompleted);
    if (!g_hwmLastCompleted)
        return;
    hal::WritePortByte(HWM_INDEX, HWM_BANK_SELECT);
    hal::WritePortByte(HWM_DATA, static_cast<uint8_t>((old & 0xF0) | (bank & 0x0F)));
}

uint8_t HwmRead(uint8_t bank, uint8_t reg) {
    HwmSelectBank(bank);
    if (!g_hwmLastCompleted)
        return kUndrivenRead;
    hal::WritePortByte(HWM_INDEX, reg);
    return hal::ReadPortByte(HWM_DATA);
}

void HwmWrite(uint8_t bank, uint8_t reg, uint8_t value) {
    HwmSelectBank(bank);
    if (!g_hwmLastCompleted)
        return;
    hal::WritePortByte(HWM_INDEX, reg);
    hal::WritePortByte(HWM_DATA, value);
}

bool HwmLastTransactionCompleted() {
    return g_hwmLastCompleted;
}

std::optional<SioGpioDataRegister> SioGpioGroupRegisters(uint8_t group) {
    if (group >= SioGpioGroupTable.size())
        return std::nullopt;
    const SioGpioGroup& record = SioGpioGroupTable[group];
    return SioGpioDataRegister{record.ldn, record.dataRegister};
}

}  // namespace channels

namespace OemLib {

void ConfigSioGpio(uint8_t pin, uint8_t input, uint8_t level) {
    hal::Trace("OemLib::ConfigSioGpio, Pin = %d, InOut = %d, Level = %d.\n", pin, input, level);
    // Pin numbers are decimal, group then bit: 47 is group 4, bit 7, while 48 is rejected because
    // a group has only bits 0 to 7.
    const uint8_t group = pin / 10;
    const uint8_t bit = pin % 10;
    if (bit > 7 || group >= channels::SioGpioGroupTable.size()) {
        hal::Trace("Pin Number over 7 or Pin Group over 9.\n");
        return;
    }
    const channels::SioGpioGroup& record = channels::SioGpioGroupTable[group];
    channels::SioActivate(record.ldn, record.activateBits);
    if (input != 0) {
        channels::SioWriteBit(record.ldn, record.directionRegister, bit, 1);
    } else {
        // A cleared direction bit makes the pin an output; `level` is used only in this branch.
        channels::SioWriteBit(record.ldn, record.directionRegister, bit, 0);
        channels::SioWriteBit(record.ldn, record.dataRegister, bit, level);
    }
}

}  // namespace OemLib
