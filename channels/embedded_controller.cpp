#include "embedded_controller.h"

#include "delay.h"
#include "os/os.h"
#include "port_io.h"

namespace channels {
namespace {

constexpr EmbeddedController kControllers[] = {kEc1, kEc2};

const EmbeddedController* Selected(uint32_t selector) {
    return selector < sizeof kControllers / sizeof kControllers[0] ? &kControllers[selector]
                                                                   : nullptr;
}

// Spin on the status port, without sleeping, until `ready` holds or `ms` milliseconds have
// passed on the tick count (elapsed time, so a start near the 32-bit wrap waits its time).
template <class Ready>
bool WaitStatus(const EmbeddedController& ec, uint32_t ms, Ready ready) {
    const uint32_t start = os::GetTickCount();
    for (;;) {
        if (ready(hal::ReadPortByte(ec.commandPort)))
            return true;
        if (hal::TicksSince(start, os::GetTickCount()) >= ms)
            return false;
    }
}

}  // namespace

bool EcWaitInputFree(const EmbeddedController& ec, uint32_t ms) {
    return WaitStatus(ec, ms, [](uint8_t status) {
        return (status & (kEcStatusInputFull | kEcStatusInputBusy)) == 0;
    });
}

bool EcWaitOutputFull(const EmbeddedController& ec, uint32_t ms) {
    return WaitStatus(ec, ms, [](uint8_t status) { return (status & kEcStatusOutputFull) != 0; });
}

// The results of the waits are not acted upon: a timed-out wait lets the sequence go on.
void EcSendCommand(const EmbeddedController& ec, uint8_t command) {
    EcWaitInputFree(ec, kEcTimeoutMs);
    hal::WritePortByte(ec.commandPort, command);
    EcWaitInputFree(ec, kEcTimeoutMs);
}

void EcSendData(const EmbeddedController& ec, uint8_t data) {
    EcWaitInputFree(ec, kEcTimeoutMs);
    hal::WritePortByte(ec.dataPort, data);
    EcWaitInputFree(ec, kEcTimeoutMs);
}

uint8_t EcRead(const EmbeddedController& ec, uint8_t reg) {
    EcSendCommand(ec, kEcCommandRead);
    EcSendData(ec, reg);
    EcWaitOutputFull(ec, kEcTimeoutMs);
    return hal::ReadPortByte(ec.dataPort);
}

void EcWrite(const EmbeddedController& ec, uint8_t reg, uint8_t value) {
    EcSendCommand(ec, kEcCommandWrite);
    EcSendData(ec, reg);
    EcSendData(ec, value);
}

uint8_t EcReadBanked(uint32_t selector, uint8_t bank, uint8_t reg) {
    const EmbeddedController* ec = Selected(selector);
    if (ec == nullptr)
        return 0;
    EcWrite(*ec, kEcBankRegister, bank);
    return EcRead(*ec, reg);
}

void EcWriteBanked(uint32_t selector, uint8_t bank, uint8_t reg, uint8_t value) {
    const EmbeddedController* ec = Selected(selector);
    if (ec == nullptr)
        return;
    EcWrite(*ec, kEcBankRegister, bank);
    EcWrite(*ec, reg, value);
}

}  // namespace channels
