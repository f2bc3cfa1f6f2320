#include "embedded_controller.h"

#include "delay.h"
#include "os/os.h"
#include "port_io.h"
#include "transaction_record.h"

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

// Whether every wait of the transaction in progress (EcRead, EcWrite) saw the controller
// answer, and whether the last whole transaction did.
bool g_waitsAnswered = true;
bool g_lastCompleted = true;

void NoteWait(bool answered) {
    g_waitsAnswered = g_waitsAnswered && answered;
}

void BeginTransaction() {
    g_waitsAnswered = true;
}

void EndTransaction() {
    g_lastCompleted = g_waitsAnswered;
    RecordTransaction(g_lastCompleted);
}

}  // namespace

bool EcWaitInputFree(const EmbeddedController& ec, uint32_t ms) {
    return WaitStatus(ec, ms,
                      [](uint8_t status) { return (status & (EC_SC_IBF | EC_SC_BUSY)) == 0; });
}

bool EcWaitOutputFull(const EmbeddedController& ec, uint32_t ms) {
    return WaitStatus(ec, ms, [](uint8_t status) { return (status & EC_SC_OBF) != 0; });
}

// A timed-out wait does not stop the sequence: the next port access follows as on a
// controller that answered. The transaction is only marked as not completed.
void EcSendCommand(const EmbeddedController& ec, uint8_t command) {
    NoteWait(EcWaitInputFree(ec, kEcTimeoutMs));
    hal::WritePortByte(ec.commandPort, command);
    NoteWait(EcWaitInputFree(ec, kEcTimeoutMs));
}

void EcSendData(const EmbeddedController& ec, uint8_t data) {
    NoteWait(EcWaitInputFree(ec, kEcTimeoutMs));
    hal::WritePortByte(ec.dataPort, data);
    NoteWait(EcWaitInputFree(ec, kEcTimeoutMs));
}

uint8_t EcRead(const EmbeddedController& ec, uint8_t reg) {
    BeginTransaction();
    EcSendCommand(ec, EC_CMD_READ);
    EcSendData(ec, reg);
    NoteWait(EcWaitOutputFull(ec, kEcTimeoutMs));
    const uint8_t value = hal::ReadPortByte(ec.dataPort);
    EndTransaction();
    return value;
}

void EcWrite(const EmbeddedController& ec, uint8_t reg, uint8_t value) {
    // After a lost transaction of the sequence the selected bank or channel is not known:
    // only the bank register itself is still written.
    if (reg != EC_BANK_SELECT && !SequenceIntact()) {
        g_lastCompleted = false;
        RecordTransaction(false);
        return;
    }
    BeginTransaction();
    EcSendCommand(ec, EC_CMD_WRITE);
    EcSendData(ec, reg);
    EcSendData(ec, value);
    EndTransaction();
}

bool EcLastTransactionCompleted() {
    return g_lastCompleted;
}

uint8_t EcReadBanked(uint32_t selector, uint8_t bank, uint8_t reg) {
    const EmbeddedController* ec = Selected(selector);
    if (ec == nullptr)
        return 0;
    EcWrite(*ec, EC_BANK_SELECT, bank);
    return EcRead(*ec, reg);
}

void EcWriteBanked(uint32_t selector, uint8_t bank, uint8_t reg, uint8_t value) {
    const EmbeddedController* ec = Selected(selector);
    if (ec == nullptr)
        return;
    EcWrite(*ec, EC_BANK_SELECT, bank);
    EcWrite(*ec, reg, value);
}

}  // namespace channels
