#include "board/super_io.h"

#include <fmt/format.h>

#include "board/board.h"
#include "board/register_bytes.h"

namespace board {
namespace {

// Where each GPIO pin group lives in the chip: logical device, direction and data register.
struct GpioGroupRegisters {
    uint8_t ldn;
    uint8_t direction;
    uint8_t data;
};
// The position is the tens digit of a pin code and also the index into inputLevels_, so the order
// matters. Pin 34 is group 3, bit 4: device 0x09, direction 0xE4, data 0xE5.
constexpr std::array<GpioGroupRegisters, 10> kGpioGroups{{
    {0x08, 0xE0, 0xE1},
    {0x08, 0xF0, 0xF1},
    {0x09, 0xE0, 0xE1},
    {0x09, 0xE4, 0xE5},
    {0x09, 0xF0, 0xF1},
    {0x09, 0xF4, 0xF5},
    {0x07, 0xF4, 0xF5},
    {0x07, 0xE0, 0xE1},
    {0x07, 0xE4, 0xE5},
    {0x07, 0xE8, 0xE9},
}};
// After reset every GPIO pin is an input.
constexpr uint8_t kDirectionResetValue = 0xFF;

// Null means an ordinary register. Otherwise the pointer is into kGpioGroups, which lets
// ReadSelected recover the group's index by subtraction.
const GpioGroupRegisters* GroupOfDataRegister(uint8_t ldn, uint8_t reg) {
    for (const auto& group : kGpioGroups) {
        if (group.ldn == ldn && group.data == reg)
            return &group;
    }
    return nullptr;
}

// Group 9, bit 7.
constexpr uint8_t kMaxPinCode = 97;

}  // namespace

void SuperIo::Configure(const ProfileNode& section) {
    present_ = section.Bool("present", true);
    entryKeyIgnored_ = section.Bool("entry_key_ignored", false);
    for (const auto& group : kGpioGroups) Cell(group.ldn, group.direction) = kDirectionResetValue;
    ApplyRegisterBytes(section.Child("registers"), global_);
    ProfileNode devices = section.Child("logical_devices");
    for (const std::string& key : devices.Keys()) {
        const auto ldn = static_cast<uint8_t>(ParseKey(devices, key, 0xFF));
        // Registers below 0x30 are global: they go under "registers".
        ApplyRegisterBytes(devices.Child(key), logical_[ldn], kFirstLogicalRegister);
    }
    ProfileNode pins = section.Child("pin_levels");
    for (const std::string& key : pins.Keys()) {
        const auto pin = static_cast<uint8_t>(ParseKey(pins, key, kMaxPinCode));
        if (pin % 10 > 7) {
            throw ProfileError(
                fmt::format("profile key '{}.{}': pin codes end in 0-7", pins.Path(), key));
        }
        SetInputLevel(pin, ProfileNode::ParseUnsigned(pins.Raw(key), pins.Path() + "." + key, 1));
    }
}

void SuperIo::Attach(Board& board) {
    if (!present_)
        return;
    board.Ports().Claim(kIndexPort, kDataPort, this, "Super I/O configuration");
    faults_ = board.Faults().Stream("super_io");
}

// Writable access. It adds an entry for a device not seen before, which is why const readers go
// through Register instead.
uint8_t& SuperIo::Cell(uint8_t ldn, uint8_t reg) {
    if (reg < kFirstLogicalRegister)
        return global_[reg];
    return logical_[ldn][reg];
}

// A device without an entry reads 0, and the lookup does not create one.
uint8_t SuperIo::Register(uint8_t ldn, uint8_t reg) const {
    if (reg < kFirstLogicalRegister)
        return global_[reg];
    auto it = logical_.find(ldn);
    return it == logical_.end() ? 0 : it->second[reg];
}

void SuperIo::SetRegister(uint8_t ldn, uint8_t reg, uint8_t value) {
    Cell(ldn, reg) = value;
}

// A set direction bit means input, so the level comes from outside; a clear one means output, so
// the chip's own data register decides. Codes of 100 and above throw from at().
bool SuperIo::PinLevel(uint8_t pin) const {
    const auto& group = kGpioGroups.at(pin / 10);
    const uint8_t bit = static_cast<uint8_t>(1u << (pin % 10));
    if (Register(group.ldn, group.direction) & bit)
        return (inputLevels_[pin / 10] & bit) != 0;
    return (Register(group.ldn, group.data) & bit) != 0;
}

// Changes the outside level only. While the pin is an output the new level stays hidden, and it
// shows once the direction bit is set.
void SuperIo::SetInputLevel(uint8_t pin, bool high) {
    uint8_t& levels = inputLevels_.at(pin / 10);
    const uint8_t bit = static_cast<uint8_t>(1u << (pin % 10));
    levels = static_cast<uint8_t>(high ? levels | bit : levels & ~bit);
}

std::span<const StateField> SuperIo::VolatileFields() const {
    static constexpr StateField kFields[] = {
        Field<&SuperIo::key_>("key", static_cast<uint64_t>(KeyState::Open), Missing::Zero),
        Field<&SuperIo::index_>("index", 0xFF, Missing::Zero),
        CustomField<&SuperIo::SaveRegisterFile, &SuperIo::LoadRegisterFile>("registers"),
    };
    return kFields;
}

nlohmann::json SuperIo::SaveRegisterFile() const {
    std::map<uint32_t, uint64_t> registers;
    for (uint32_t reg = 0; reg < kFirstLogicalRegister; ++reg) {
        if (global_[reg] != 0)
            registers[reg] = global_[reg];
    }
    for (const auto& [ldn, file] : logical_) {
        for (uint32_t reg = kFirstLogicalRegister; reg < file.size(); ++reg) {
            if (file[reg] != 0)
                registers[uint32_t{ldn} << 8 | reg] = file[reg];
        }
    }
    return SaveRegisters(registers);
}

void SuperIo::LoadRegisterFile(const ProfileNode& saved, const char* name) {
    global_.fill(0);
    logical_.clear();
    for (auto [address, value] : LoadRegisters(saved, name, 0xFFFF, 0xFF))
        Cell(static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)) =
            static_cast<uint8_t>(value);
}

// The address is packed as in SaveVolatile. The result is the stored byte, so input pins of a GPIO
// data register do not show their outside level here.
std::optional<uint64_t> SuperIo::InspectRead(const std::string& space, uint64_t address) const {
    if (space != kInspectSpace || address > 0xFFFF)
        return std::nullopt;
    return Register(static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address));
}

bool SuperIo::InspectWrite(const std::string& space, uint64_t address, uint64_t value) {
    if (space != kInspectSpace || address > 0xFFFF || value > 0xFF)
        return false;
    SetRegister(static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                static_cast<uint8_t>(value));
    return true;
}

uint8_t SuperIo::ReadSelected(uint8_t reg) const {
    const uint8_t ldn = SelectedLogicalDevice();
    const uint8_t stored = Register(ldn, reg);
    if (const GpioGroupRegisters* group = GroupOfDataRegister(ldn, reg)) {
        const uint8_t inputs = Register(ldn, group->direction);
        const size_t index = static_cast<size_t>(group - kGpioGroups.data());
        // Output bits come from the register, input bits from outside: stored 0x0F, direction 0xF0
        // and levels 0xA5 read 0xAF.
        return static_cast<uint8_t>((stored & ~inputs) | (inputLevels_[index] & inputs));
    }
    return stored;
}

bool SuperIo::KeyTakes() {
    // One draw per complete key; a key the chip ignores draws nothing.
    return !entryKeyIgnored_ && !faults_.Fails();
}

uint32_t SuperIo::PortRead(uint16_t port, uint32_t) {
    // Until the key is complete both ports read 0xFF. Reading does not disturb a half-entered key.
    if (key_ != KeyState::Open)
        return 0xFF;
    return port == kIndexPort ? index_ : ReadSelected(index_);
}

void SuperIo::PortWrite(uint16_t port, uint32_t value, uint32_t, const SmiRegisters&) {
    const auto byte = static_cast<uint8_t>(value);
    if (key_ != KeyState::Open) {
        // Only the entry key on the index port counts; both bytes must come back to back.
        if (port != kIndexPort || byte != SIO_ENTRY_KEY)
            key_ = KeyState::Locked;
        else if (key_ == KeyState::Locked)
            key_ = KeyState::HalfOpen;
        else
            key_ = KeyTakes() ? KeyState::Open : KeyState::Locked;
        return;
    }
    if (port == kIndexPort) {
        if (byte == SIO_EXIT_KEY)
            key_ = KeyState::Locked;
        else
            index_ = byte;
        return;
    }
    Cell(SelectedLogicalDevice(), index_) = byte;
}

}  // namespace board
