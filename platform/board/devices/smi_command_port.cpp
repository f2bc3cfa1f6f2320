// Software-SMI command ports (APM control port 0xB2 on this chipset). A byte written to one
// enters SMM: the firmware handler registered for the port and value runs with the register
// block loaded before the write, and is done when the port write returns. Reads return the
// last byte written, as the APM control register does.
//
//   "smi": { "ports": ["0xB2"] }
#include <fmt/format.h>

#include "board/board.h"
#include "board_devices.h"

namespace board {
namespace {

class SmiCommandPort : public Device, public PortDevice {
  public:
    void Configure(const ProfileNode& section) override {
        const auto& ports = section.Raw("ports");
        if (ports.is_null())
            return;
        if (!ports.is_array()) {
            throw ProfileError(
                fmt::format("profile key '{}.ports' must be an array", section.Path()));
        }
        ports_.clear();
        for (const auto& p : ports) {
            ports_.push_back(static_cast<uint16_t>(
                ProfileNode::ParseUnsigned(p, section.Path() + ".ports", 0xFFFF)));
        }
    }

    void Attach(Board& board) override {
        board_ = &board;
        for (uint16_t port : ports_) board.Ports().Claim(port, port, this, "SMI command port");
    }

    uint32_t PortRead(uint16_t, uint32_t) override { return last_; }

    void PortWrite(uint16_t port, uint32_t value, uint32_t, const SmiRegisters& regs) override {
        last_ = static_cast<uint8_t>(value);
        SmiContext context{port, last_, regs};
        board_->Log().Record(Access{AccessKind::Smi, port, 1, last_, regs, {}, 0});
        board_->Smi().Raise(context);
    }

  private:
    Board* board_ = nullptr;
    std::vector<uint16_t> ports_{kSmiCommandPort};
    uint8_t last_ = 0;
};

}  // namespace

std::unique_ptr<Device> MakeSmiCommandPort() {
    return std::make_unique<SmiCommandPort>();
}

}  // namespace board
