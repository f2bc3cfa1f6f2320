// The board's two embedded controllers, EC1 (data 0x62, command/status 0x66) and EC2 (data
// 0x68, command/status 0x6C): the ACPI embedded-controller port protocol with the board's
// commands 0x90 (read the register whose number follows) and 0x91 (write the register whose
// number follows, then the value). Register 0xFF selects the bank of registers 0x00-0xFE.
//
// Timing follows the virtual clock: every byte written keeps IBF (status 0x02) set for
// `byte_busy_us`; the controller takes the byte when that time has passed. A register
// number after 0x90 puts the register's value in the data port and sets OBF (0x01); reading
// the data port clears OBF. A byte written while IBF is still set replaces the one not yet
// taken, as the controller's single input register does. A command byte starts a new
// transaction; data bytes outside one are ignored.
//
// Devices that sit behind EC registers (fans, sensors, VRM, board voltages) attach hooks
// from their Attach; a read hook supplies the value the host reads, a write hook sees the
// value the host wrote (after it is stored in the register file):
//
//     auto& ec1 = board::FindEmbeddedController(board, 1);
//     ec1.OnRead(0, 0xB0, [&board](uint8_t) { return FanRpmHigh(board.Clock().NowUs()); });
//     ec1.OnWrite(4, 0x03, [this](uint8_t control) { ApplyVrmControl(control); });
//
// Profile sections "ec1" and "ec2":
//
//   "ec1": { "present": true, "byte_busy_us": 300, "stuck_status": null,
//            "no_output": false, "banks": { "1": { "0x14": "0x00" } } }
//
// Knobs: `present` false leaves the ports unclaimed (every read gives 0xFF); `stuck_status`
// (e.g. 2 or 4) makes the status port read that value for good and the controller take no
// byte; `no_output` takes every byte but never answers a read (OBF stays clear);
// `byte_busy_us` slows every byte.
//
// Fault plan (entries "ec1", "ec2"): every command byte draws once; on a failed draw the
// controller hangs for that transaction: IBF stays set and it takes no byte (the command, the
// register number and the value are lost, and no read is answered) for kEcHangUs, longer than
// one of the host's 4 s waits, after which it is idle again.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "board/device.h"
#include "board/fault_plan.h"
#include "board/ports.h"

namespace board {

class EmbeddedController : public Device, public PortDevice {
  public:
    // EC_SC, the status register read at the command/status port.
    static constexpr uint8_t EC_SC_OBF = 0x01;  // output buffer full: a byte waits in the data port
    static constexpr uint8_t EC_SC_IBF = 0x02;  // input buffer full: the last byte is not yet taken
    // The board's command codes, in place of ACPI's RD_EC 0x80 and WR_EC 0x81.
    static constexpr uint8_t RD_EC = 0x90;  // read the register whose number follows
    static constexpr uint8_t WR_EC =
        0x91;  // write the register whose number follows, then the value
    static constexpr uint8_t EC_BANK_SEL = 0xFF;  // selects the bank of registers 0x00-0xFE

    // `stored` is the register file's byte; the hook answers what the host reads.
    using ReadHook = std::function<uint8_t(uint8_t stored)>;
    using WriteHook = std::function<void(uint8_t value)>;

    EmbeddedController(std::string name, uint16_t dataPort, uint16_t commandPort);

    void Configure(const ProfileNode& section) override;
    void Attach(Board& board) override;

    uint32_t PortRead(uint16_t port, uint32_t size) override;
    void PortWrite(uint16_t port, uint32_t value, uint32_t size, const SmiRegisters& regs) override;

    // While the board stays powered: the selected bank and the register file (registers
    // that differ from the profile's power-on values).
    std::span<const StateField> VolatileFields() const override;
    // Space "ec1" / "ec2", address bank << 8 | register, as the register file holds it.
    std::vector<std::string> InspectSpaces() const override;
    std::optional<uint64_t> InspectRead(const std::string& space, uint64_t address) const override;
    bool InspectWrite(const std::string& space, uint64_t address, uint64_t value) override;

    // One hook per register and direction; a second one for the same register throws
    // std::logic_error (two devices claiming one register).
    void OnRead(uint8_t bank, uint8_t reg, ReadHook hook);
    void OnWrite(uint8_t bank, uint8_t reg, WriteHook hook);

    // Board-side access to the register file (tests, devices); no hooks, not logged.
    uint8_t Register(uint8_t bank, uint8_t reg) const { return registers_[Index(bank, reg)]; }
    void SetRegister(uint8_t bank, uint8_t reg, uint8_t value) {
        registers_[Index(bank, reg)] = value;
    }
    uint8_t SelectedBank() const { return bank_; }
    bool Present() const { return present_; }
    uint16_t DataPort() const { return dataPort_; }
    uint16_t CommandPort() const { return commandPort_; }

  private:
    enum class Phase : uint8_t { Idle, ReadRegister, WriteRegister, WriteValue };
    struct Input {
        bool command;
        uint8_t byte;
    };

    static size_t Index(uint8_t bank, uint8_t reg) { return size_t{bank} << 8 | reg; }
    void Settle();
    void Take(const Input& input);
    uint8_t HostRead(uint8_t reg);
    void HostWrite(uint8_t reg, uint8_t value);

    std::string Space() const;
    bool Hung() const;

    std::string name_;
    uint16_t dataPort_;
    uint16_t commandPort_;
    Board* board_ = nullptr;
    bool present_ = true;
    uint64_t byteBusyUs_ = 300;
    std::optional<uint8_t> stuckStatus_;
    bool noOutput_ = false;

    std::array<uint8_t, 256 * 256> registers_{};  // [bank][register]
    std::array<uint8_t, 256 * 256> powerOn_{};    // the profile's values
    std::map<size_t, ReadHook> readHooks_;
    std::map<size_t, WriteHook> writeHooks_;
    uint8_t bank_ = 0;

    FaultStream faults_;        // one draw per command byte
    uint64_t hungUntilUs_ = 0;  // a drawn hang lasts until then

    std::optional<Input> input_;  // written, not yet taken
    uint64_t takenAtUs_ = 0;
    Phase phase_ = Phase::Idle;
    uint8_t address_ = 0;
    uint8_t output_ = 0;
    bool outputFull_ = false;
};

class Ec1 final : public EmbeddedController {
  public:
    Ec1() : EmbeddedController("EC1", 0x62, 0x66) {}
};

class Ec2 final : public EmbeddedController {
  public:
    Ec2() : EmbeddedController("EC2", 0x68, 0x6C) {}
};

// Controller 1 or 2 of `board`; throws std::out_of_range for another number.
EmbeddedController& FindEmbeddedController(Board& board, int number);

}  // namespace board
