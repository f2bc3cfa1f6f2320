// The board's Super I/O chip, configuration side, behind the index/data ports 0x2E/0x2F.
//
// The configuration registers answer only between the entry key (0x87 written twice in a
// row to the index port) and the exit key (0xAA); outside it the chip ignores writes to both
// ports and does not drive reads (0xFF). Registers 0x00-0x2F are global, register 0x07
// among them selects the logical device, and registers 0x30-0xFF belong to the selected
// logical device.
//
// GPIO logical devices: a pin group has a direction register (1 = input) and a data
// register. Reading the data register gives the output latch for output pins and the level
// on the pin for inputs; writing it sets the latch.
//
// Failures (docs/board-devices/super-io.md): `present` false takes the chip away;
// `entry_key_ignored` makes it never take the entry key (every configuration read 0xFF,
// every write dropped); the fault plan's "super_io" stream draws once per entry key, and a
// failed draw leaves the chip locked for that sequence, as a key it did not take.
//
//   "super_io": { "present": true, "entry_key_ignored": false,
//                 "registers": { "0x28": "0x10" },
//                 "logical_devices": { "0x0D": { "0xE1": "0x00" } },
//                 "pin_levels": { "27": 1 } }
#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "board/device.h"
#include "board/fault_plan.h"
#include "board/ports.h"

namespace board {

class SuperIo : public Device, public PortDevice {
  public:
    static constexpr uint16_t kIndexPort = 0x2E;
    static constexpr uint16_t kDataPort = 0x2F;
    static constexpr uint8_t SIO_ENTRY_KEY = 0x87;  // written twice to the index port: config mode
    static constexpr uint8_t SIO_EXIT_KEY = 0xAA;   // written to the index port: leave config mode
    static constexpr uint8_t SIO_REG_LDSEL = 0x07;  // logical device select
    static constexpr uint8_t kFirstLogicalRegister = 0x30;

    void Configure(const ProfileNode& section) override;
    void Attach(Board& board) override;

    uint32_t PortRead(uint16_t port, uint32_t size) override;
    void PortWrite(uint16_t port, uint32_t value, uint32_t size, const SmiRegisters& regs) override;

    // Registers, the key state and the index stay while the board is powered. Register
    // addresses of the state and of the "superio" inspect space: ldn << 8 | reg (global
    // registers below 0x30 under any ldn).
    static constexpr const char* kInspectSpace = "superio";
    std::span<const StateField> VolatileFields() const override;
    std::vector<std::string> InspectSpaces() const override { return {kInspectSpace}; }
    std::optional<uint64_t> InspectRead(const std::string& space, uint64_t address) const override;
    bool InspectWrite(const std::string& space, uint64_t address, uint64_t value) override;

    // --- board-side view (tests, tools) ---
    bool Present() const { return present_; }
    bool InConfigMode() const { return key_ == KeyState::Open; }
    uint8_t SelectedLogicalDevice() const { return global_[SIO_REG_LDSEL]; }
    // The register as stored (for a GPIO data register: the output latch).
    uint8_t Register(uint8_t ldn, uint8_t reg) const;
    void SetRegister(uint8_t ldn, uint8_t reg, uint8_t value);
    // Level on a GPIO pin given by its two-digit code: the latch when the pin is an output,
    // the outside level when it is an input.
    bool PinLevel(uint8_t pin) const;
    void SetInputLevel(uint8_t pin, bool high);

  private:
    enum class KeyState : uint8_t { Locked, HalfOpen, Open };
    using LogicalDevice = std::array<uint8_t, 256>;

    uint8_t& Cell(uint8_t ldn, uint8_t reg);
    // Whether a complete entry key opens the configuration registers.
    bool KeyTakes();
    nlohmann::json SaveRegisterFile() const;
    void LoadRegisterFile(const ProfileNode& saved, const char* name);
    uint8_t ReadSelected(uint8_t reg) const;

    bool present_ = true;
    bool entryKeyIgnored_ = false;
    FaultStream faults_;
    KeyState key_ = KeyState::Locked;
    uint8_t index_ = 0;
    std::array<uint8_t, kFirstLogicalRegister> global_{};
    std::map<uint8_t, LogicalDevice> logical_;
    // Outside levels of the pins, one byte per pin group (bit = pin).
    std::array<uint8_t, 10> inputLevels_{};
};

}  // namespace board
