/*
 * Models a banked register file behind an index port and a data port. A write to the index port
 * selects a register, and the data port then reads or writes it in the bank chosen by the bank
 * select register. The inspection methods reach the same registers directly, without moving the
 * index or meeting the injected faults.
 */
#include "board/hardware_monitor.h"

#include "board/board.h"
#include "board/register_bytes.h"
#include "board/super_io.h"

namespace board {

void HardwareMonitor::Configure(const ProfileNode& section) {
    bankSelect_ = static_cast<uint8_t>(section.Unsigned("bank_select", 0x80, 0xFF));
    noAnswer_ = section.Bool("no_answer", false);
    ProfileNode banks = section.Child("banks");
    for (const std::string& key : banks.Keys()) {
        const auto bank = ParseKey(banks, key, kBanks - 1);
        ApplyRegisterBytes(banks.Child(key), banks_[bank]);
    }
}

void HardwareMonitor::Attach(Board& board) {
    // Part of the Super I/O chip: gone when the chip is.
    const SuperIo* chip = board.Find<SuperIo>();
    // Only a chip that exists but is marked absent keeps the ports unclaimed; a board without any
    // Super I/O device still gets the monitor.
    if (chip != nullptr && !chip->Present())
        return;
    board.Ports().Claim(kIndexPort, kDataPort, this, "hardware monitor");
    faults_ = board.Faults().Stream("hardware_monitor");
}

uint8_t HardwareMonitor::Register(uint8_t bank, uint8_t reg) const {
    // The bank select register is shared, so it answers the same in every bank.
    if (reg == HWM_REG_BANK)
        return bankSelect_;
    return banks_.at(bank)[reg];
}

void HardwareMonitor::SetRegister(uint8_t bank, uint8_t reg, uint8_t value) {
    if (reg == HWM_REG_BANK)
        bankSelect_ = value;
    else
        banks_.at(bank)[reg] = value;
}

// The PWM value counts only in manual mode, held in the upper four bits of the mode register;
// otherwise the curve speed stands. Division rounds down: a full speed of 2000 with PWM 128 gives
// 256000 / 255 = 1003.
uint32_t HardwareMonitor::FanSpeed(uint8_t bank, uint32_t curveRpm, uint32_t fullSpeedRpm) const {
    constexpr unsigned kModeShift = 4;
    constexpr uint32_t kFullDuty = 0xFF;
    if (bank >= kBanks || (banks_[bank][HWM_REG_FAN_MODE] >> kModeShift) != HWM_FAN_MODE_MANUAL)
        return curveRpm;
    return fullSpeedRpm * banks_[bank][HWM_REG_PWM] / kFullDuty;
}

std::span<const StateField> HardwareMonitor::VolatileFields() const {
    static constexpr StateField kFields[] = {
        Field<&HardwareMonitor::index_>("index", 0xFF, Missing::Zero),
        Field<&HardwareMonitor::bankSelect_>("bank_select", 0xFF, Missing::Zero),
        BytesField<&HardwareMonitor::banks_>("registers"),
    };
    return kFields;
}

std::optional<uint64_t> HardwareMonitor::InspectRead(const std::string& space,
                                                     uint64_t address) const {
    // The address packs the bank above the register byte: 0x102 is register 0x02 of bank 1.
    if (space != kInspectSpace || address >= (kBanks << 8))
        return std::nullopt;
    return Register(static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address));
}

bool HardwareMonitor::InspectWrite(const std::string& space, uint64_t address, uint64_t value) {
    if (space != kInspectSpace || address >= (kBanks << 8) || value > 0xFF)
        return false;
    SetRegister(static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                static_cast<uint8_t>(value));
    return true;
}

// What the LPC bus reads when the monitor does not drive the data port.
constexpr uint8_t kMonitorUndrivenRead = 0xFF;

uint32_t HardwareMonitor::PortRead(uint16_t port, uint32_t) {
    if (port == kIndexPort)
        return index_;
    // The fault stream is asked only for reads of the bank select register, so other reads do not
    // disturb its sequence.
    if (noAnswer_ || (index_ == HWM_REG_BANK && faults_.Fails()))
        return kMonitorUndrivenRead;
    // Only the low four bits pick the bank; the default 0x80 therefore selects bank 0 but reads
    // back whole.
    return Register(bankSelect_ & 0x0F, index_);
}

void HardwareMonitor::PortWrite(uint16_t port, uint32_t value, uint32_t, const SmiRegisters&) {
    if (port == kIndexPort)
        index_ = static_cast<uint8_t>(value);
    else if (!noAnswer_)
        SetRegister(bankSelect_ & 0x0F, index_, static_cast<uint8_t>(value));
}

}  // namespace board
