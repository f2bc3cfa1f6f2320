// Software SMIs. A write to a software-SMI command port enters system-management mode: the
// handler registered for (port, value) runs with the register block that was loaded before
// the write, to completion, before the port write returns.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "board/access_log.h"

namespace board {

// The APM control port: the chipset's software-SMI command port, where the firmware's SMM
// services take their commands.
inline constexpr uint16_t kSmiCommandPort = 0xB2;

struct SmiContext {
    uint16_t port;
    uint8_t value;
    SmiRegisters regs;  // handlers may change them; callers of hwax never read them back
};

using SmiHandler = std::function<void(SmiContext&)>;

class SmiDispatcher {
  public:
    void Register(uint16_t port, uint8_t value, SmiHandler handler);
    // Runs the handler; returns false when none is registered (the SMI is then a no-op).
    bool Raise(SmiContext& context);
    bool HasHandler(uint16_t port, uint8_t value) const;

  private:
    std::map<std::pair<uint16_t, uint8_t>, SmiHandler> handlers_;
};

}  // namespace board
