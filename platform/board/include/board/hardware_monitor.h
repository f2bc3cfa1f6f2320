#pragma once

#include <array>
#include <cstdint>

#include "board/device.h"
#include "board/fault_plan.h"
#include "board/ports.h"

namespace board {

// The hardware monitor of the Super I/O chip at 0x295 (index) / 0x296 (data): sixteen banks of
// 256 byte registers; register 0x4E, the same in every bank, selects the bank in its low
// four bits. Absent together with the chip.
//
//   "hardware_monitor": { "bank_select": "0x80", "no_answer": false,
//                         "banks": { "0x02": { "0x00": "0x1C" } } }
//
// Failures (docs/board-devices/hardware-monitor.md): `no_answer` true leaves the data port
// undriven (every read 0xFF, every write dropped); the fault plan's "hardware_monitor"
// stream draws once per read of the bank select, and a failed draw leaves that read
// unanswered (0xFF), as a monitor busy with the firmware's own access.
//
// Each fan's bank also holds the fan's output control: register 0x02 bits 7:4 the control
// mode (0, the power-on value: the firmware's automatic curve; 1: manual) and register 0x09
// the manual output duty (0 to 255 of full output). A fan's speed follows them (FanSpeed).
class HardwareMonitor : public Device, public PortDevice {
  public:
    static constexpr uint16_t kIndexPort = 0x295;
    static constexpr uint16_t kDataPort = 0x296;
    static constexpr uint8_t HWM_REG_BANK = 0x4E;  // bank select, bits 3:0
    static constexpr size_t kBanks = 16;

    void Configure(const ProfileNode& section) override;
    void Attach(Board& board) override;

    uint32_t PortRead(uint16_t port, uint32_t size) override;
    void PortWrite(uint16_t port, uint32_t value, uint32_t size, const SmiRegisters& regs) override;

    // Registers and the bank select stay while the board is powered. Addresses of the state
    // and of the "hwm" inspect space: bank << 8 | reg.
    static constexpr const char* kInspectSpace = "hwm";
    std::span<const StateField> VolatileFields() const override;
    std::vector<std::string> InspectSpaces() const override { return {kInspectSpace}; }
    std::optional<uint64_t> InspectRead(const std::string& space, uint64_t address) const override;
    bool InspectWrite(const std::string& space, uint64_t address, uint64_t value) override;

    // In a fan's bank.
    static constexpr uint8_t HWM_REG_FAN_MODE = 0x02;  // bits 7:4 the fan control mode
    static constexpr uint8_t HWM_REG_PWM = 0x09;       // manual output duty, 0-255
    static constexpr uint8_t HWM_FAN_MODE_MANUAL = 1;  // HWM_REG_FAN_MODE: manual duty

    // The speed of the fan whose output the bank controls: under the automatic curve the
    // speed the board's readings give (`curveRpm`); in manual mode its full speed times the
    // output duty.
    uint32_t FanSpeed(uint8_t bank, uint32_t curveRpm, uint32_t fullSpeedRpm) const;

    uint8_t BankSelect() const { return bankSelect_; }
    uint8_t Register(uint8_t bank, uint8_t reg) const;
    void SetRegister(uint8_t bank, uint8_t reg, uint8_t value);

  private:
    bool noAnswer_ = false;
    FaultStream faults_;
    uint8_t index_ = 0;
    uint8_t bankSelect_ = 0;
    std::array<std::array<uint8_t, 256>, kBanks> banks_{};
};

}  // namespace board
