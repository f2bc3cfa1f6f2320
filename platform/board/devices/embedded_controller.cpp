// EC1 and EC2 (see board/embedded_controller.h).
#include "board/embedded_controller.h"

#include <cctype>

#include <fmt/format.h>

#include <stdexcept>

#include "board/board.h"

namespace board {
namespace {

// A drawn hang outlasts one host wait (4000 ms), so the transaction that met it times out and
// the next one finds the controller answering.
constexpr uint64_t kEcHangUs = 4'500'000;

}  // namespace

EmbeddedController::EmbeddedController(std::string name, uint16_t dataPort, uint16_t commandPort)
    : name_(std::move(name)), dataPort_(dataPort), commandPort_(commandPort) {}

// Register values are laid over the present contents, so a register the profile leaves out keeps
// its value. Bank keys may reach 0xFF but register keys stop at 0xFE.
void EmbeddedController::Configure(const ProfileNode& section) {
    present_ = section.Bool("present", true);
    byteBusyUs_ = section.Unsigned("byte_busy_us", byteBusyUs_, 60'000'000);
    // Set only when the key is there, because a stuck status of 0 is a real setting and differs
    // from having none.
    if (!section.Raw("stuck_status").is_null())
        stuckStatus_ = static_cast<uint8_t>(section.Unsigned("stuck_status", 0, 0xFF));
    noOutput_ = section.Bool("no_output", false);
    ProfileNode banks = section.Child("banks");
    for (const std::string& bankKey : banks.Keys()) {
        const std::string bankPath = fmt::format("{}.{}", banks.Path(), bankKey);
        const auto bank = ProfileNode::ParseUnsigned(nlohmann::json(bankKey), bankPath, 0xFF);
        ProfileNode registers = banks.Child(bankKey);
        for (const std::string& regKey : registers.Keys()) {
            const std::string path = fmt::format("{}.{}", bankPath, regKey);
            const auto reg = ProfileNode::ParseUnsigned(nlohmann::json(regKey), path, 0xFE);
            registers_[Index(static_cast<uint8_t>(bank), static_cast<uint8_t>(reg))] =
                static_cast<uint8_t>(ProfileNode::ParseUnsigned(registers.Raw(regKey), path, 0xFF));
        }
    }
}

void EmbeddedController::Attach(Board& board) {
    board_ = &board;
    powerOn_ = registers_;
    faults_ = board.Faults().Stream(Space());
    if (!present_)
        return;
    // The controller takes a byte when its busy time is over, whether or not the host looks.
    board.Clock().OnAdvance([this](uint64_t) { Settle(); });
    board.Ports().Claim(dataPort_, dataPort_, this, name_ + " data");
    board.Ports().Claim(commandPort_, commandPort_, this, name_ + " command/status");
}

// A register takes one read hook per bank. A second one throws instead of silently replacing the
// first, so two devices cannot claim the same register unnoticed.
void EmbeddedController::OnRead(uint8_t bank, uint8_t reg, ReadHook hook) {
    if (!readHooks_.emplace(Index(bank, reg), std::move(hook)).second) {
        throw std::logic_error(fmt::format(
            "{} bank {} register 0x{:02X}: a read hook is attached already", name_, bank, reg));
    }
}

void EmbeddedController::OnWrite(uint8_t bank, uint8_t reg, WriteHook hook) {
    if (!writeHooks_.emplace(Index(bank, reg), std::move(hook)).second) {
        throw std::logic_error(fmt::format(
            "{} bank {} register 0x{:02X}: a write hook is attached already", name_, bank, reg));
    }
}

// Take the byte in the input register once its busy time has passed.
void EmbeddedController::Settle() {
    // The byte is copied and input_ cleared before Take runs. A hook reached from Take that leads
    // back into Settle then finds no input and cannot process the same byte twice.
    if (input_ && board_->Clock().NowUs() >= takenAtUs_) {
        const Input input = *input_;
        input_.reset();
        Take(input);
    }
}

void EmbeddedController::Take(const Input& input) {
    if (input.command) {
        phase_ = input.byte == RD_EC   ? Phase::ReadRegister
                 : input.byte == WR_EC ? Phase::WriteRegister
                                       : Phase::Idle;
        return;
    }
    switch (phase_) {
        case Phase::Idle:
            break;
        case Phase::ReadRegister: {
            const uint8_t value = HostRead(input.byte);
            if (!noOutput_) {
                output_ = value;
                outputFull_ = true;
            }
            phase_ = Phase::Idle;
            break;
        }
        case Phase::WriteRegister:
            address_ = input.byte;
            phase_ = Phase::WriteValue;
            break;
        case Phase::WriteValue:
            HostWrite(address_, input.byte);
            phase_ = Phase::Idle;
            break;
    }
}

uint8_t EmbeddedController::HostRead(uint8_t reg) {
    if (reg == EC_BANK_SEL)
        return bank_;
    const size_t at = Index(bank_, reg);
    auto hook = readHooks_.find(at);
    return hook != readHooks_.end() ? hook->second(registers_[at]) : registers_[at];
}

void EmbeddedController::HostWrite(uint8_t reg, uint8_t value) {
    if (reg == EC_BANK_SEL) {
        bank_ = value;
        return;
    }
    const size_t at = Index(bank_, reg);
    registers_[at] = value;
    if (auto hook = writeHooks_.find(at); hook != writeHooks_.end())
        hook->second(value);
}

bool EmbeddedController::Hung() const {
    return board_->Clock().NowUs() < hungUntilUs_;
}

uint32_t EmbeddedController::PortRead(uint16_t port, uint32_t) {
    if (stuckStatus_)
        return port == commandPort_ ? *stuckStatus_ : output_;
    if (Hung())
        return port == commandPort_ ? EC_SC_IBF : output_;
    Settle();
    if (port == commandPort_) {
        return (outputFull_ ? EC_SC_OBF : 0) | (input_ ? EC_SC_IBF : 0);
    }
    outputFull_ = false;
    return output_;
}

void EmbeddedController::PortWrite(uint16_t port, uint32_t value, uint32_t, const SmiRegisters&) {
    if (stuckStatus_ || Hung())
        return;  // a hung controller takes nothing
    Settle();
    if (port == commandPort_ && faults_.Fails()) {
        // The transaction this command opens is lost, with whatever was in progress.
        hungUntilUs_ = board_->Clock().NowUs() + kEcHangUs;
        input_.reset();
        phase_ = Phase::Idle;
        outputFull_ = false;
        return;
    }
    input_ = Input{port == commandPort_, static_cast<uint8_t>(value)};
    takenAtUs_ = board_->Clock().NowUs() + byteBusyUs_;
}

std::string EmbeddedController::Space() const {
    return name_ == "EC1" ? "ec1" : "ec2";
}

std::span<const StateField> EmbeddedController::VolatileFields() const {
    static constexpr StateField kFields[] = {
        Field<&EmbeddedController::bank_>("bank", 0xFF, Missing::Zero),
        BytesField<&EmbeddedController::registers_, &EmbeddedController::powerOn_>("registers"),
    };
    return kFields;
}

std::vector<std::string> EmbeddedController::InspectSpaces() const {
    return {Space()};
}

std::optional<uint64_t> EmbeddedController::InspectRead(const std::string& space,
                                                        uint64_t address) const {
    if (space != Space() || address > 0xFFFF)
        return std::nullopt;
    if ((address & 0xFF) == EC_BANK_SEL)
        return bank_;
    return registers_[address];
}

bool EmbeddedController::InspectWrite(const std::string& space, uint64_t address, uint64_t value) {
    if (space != Space() || address > 0xFFFF || value > 0xFF)
        return false;
    if ((address & 0xFF) == EC_BANK_SEL)
        bank_ = static_cast<uint8_t>(value);
    else
        registers_[address] = static_cast<uint8_t>(value);
    return true;
}

// Throws for a number other than 1 or 2 as well as for a controller the board lacks, so callers
// need no null check.
EmbeddedController& FindEmbeddedController(Board& board, int number) {
    EmbeddedController* ec = nullptr;
    if (number == 1)
        ec = board.Find<Ec1>();
    else if (number == 2)
        ec = board.Find<Ec2>();
    if (ec == nullptr)
        throw std::out_of_range(fmt::format("the board has no EC{}", number));
    return *ec;
}

}  // namespace board
