// The board's two embedded controllers. Both speak the ACPI embedded-controller port protocol
// (a data port and a command/status port) with the board's own commands: 0x90 reads the
// register whose number follows, 0x91 writes the register whose number follows, then the
// value. Register 0xFF selects the bank of the registers below it.
//
// The controllers are shared with the firmware: callers hold the ACPI global lock
// (global_lock.h) around a whole transaction sequence, bank selects included. These
// primitives take no lock. A controller that does not answer costs up to 4000 ms per wait and
// the sequence goes on regardless (a read then yields whatever the data port holds); the
// transaction is recorded as not completed (transaction_record.h), so the caller can tell.
#pragma once

#include <cstdint>

namespace channels {

struct EmbeddedController {
    uint16_t dataPort;
    uint16_t commandPort;  // command on write, status on read
};

inline constexpr EmbeddedController kEc1{0x62, 0x66};
inline constexpr EmbeddedController kEc2{0x68, 0x6C};

// Controller selectors of the banked accessors.
inline constexpr uint32_t kEcSelectorEc1 = 0;
inline constexpr uint32_t kEcSelectorEc2 = 1;

// EC_SC, the status register read from the command port.
inline constexpr uint8_t EC_SC_OBF = 0x01;  // output buffer full: a byte waits in the data port
inline constexpr uint8_t EC_SC_IBF = 0x02;  // input buffer full: the last byte is not yet taken
// This controller's busy bit, waited on together with IBF: a write may start only when both
// are clear.
inline constexpr uint8_t EC_SC_BUSY = 0x04;

inline constexpr uint8_t EC_CMD_READ = 0x90;     // read the register of the selected bank
inline constexpr uint8_t EC_CMD_WRITE = 0x91;    // write the register of the selected bank
inline constexpr uint8_t EC_BANK_SELECT = 0xFF;  // register that selects the bank
// EC1 bank 4 is the window of the VRM controller.
inline constexpr uint8_t kEc1VrmBank = 4;

inline constexpr uint32_t kEcTimeoutMs = 4000;

// True when status bits 0x02 and 0x04 read clear within `ms` milliseconds.
bool EcWaitInputFree(const EmbeddedController& ec, uint32_t ms);
// True when status bit 0x01 reads set within `ms` milliseconds.
bool EcWaitOutputFull(const EmbeddedController& ec, uint32_t ms);

// Wait input free, write the byte to the command (or data) port, wait input free again.
void EcSendCommand(const EmbeddedController& ec, uint8_t command);
void EcSendData(const EmbeddedController& ec, uint8_t data);

// One transaction each; it completed when every wait in it saw the controller answer. Once a
// transaction of the current lock sequence did not complete, EcWrite writes no register but
// the bank register (it touches no port and counts as not completed): a lost bank or channel
// select would send the value to another register.
uint8_t EcRead(const EmbeddedController& ec, uint8_t reg);
void EcWrite(const EmbeddedController& ec, uint8_t reg, uint8_t value);
// Whether the last EcRead or EcWrite (of either controller) completed.
bool EcLastTransactionCompleted();

// Select `bank` through register 0xFF, then access `reg`, on EC1 (selector 0) or EC2
// (selector 1). Any other selector touches no port; a read then gives 0.
uint8_t EcReadBanked(uint32_t selector, uint8_t bank, uint8_t reg);
void EcWriteBanked(uint32_t selector, uint8_t bank, uint8_t reg, uint8_t value);

}  // namespace channels
