// The chipset's SMBus host controller (PCI 0:31.4), driven by polling its I/O registers.
// The DDR5 modules' power-management ICs sit on this bus.
//
// The controller's in-use status bit is the only arbitration against the firmware and
// other software: a status read that finds it clear takes the controller, writing 1
// releases it. Transactions run on the caller's thread, one at a time.
//
// Process-wide state: the controller's I/O base, read from PCI configuration until it is
// found non-zero and kept from then on.
#pragma once

#include <cstdint>

namespace channels {

inline constexpr uint32_t kSmbusSuccess = 0;
inline constexpr uint32_t kSmbusFailed = 0x80000007;

// PCI location of the controller and its I/O base address register.
inline constexpr uint32_t kSmbusPciDevice = 31;
inline constexpr uint32_t kSmbusPciFunction = 4;
inline constexpr uint32_t kSmbusPciBaseRegister = 0x20;

// Host registers, relative to the I/O base.
inline constexpr uint16_t kSmbusHostStatus = 0x0;
inline constexpr uint16_t kSmbusHostControl = 0x2;
inline constexpr uint16_t kSmbusHostCommand = 0x3;
inline constexpr uint16_t kSmbusTransmitSlaveAddress = 0x4;
inline constexpr uint16_t kSmbusHostData0 = 0x5;
inline constexpr uint16_t kSmbusAuxControl = 0xD;

// Host status bits.
inline constexpr uint8_t kSmbusStatusInterrupt = 0x02;  // transaction done
inline constexpr uint8_t kSmbusStatusDeviceError = 0x04;
inline constexpr uint8_t kSmbusStatusBusError = 0x08;
inline constexpr uint8_t kSmbusStatusFailed = 0x10;
inline constexpr uint8_t kSmbusStatusInUse = 0x40;
inline constexpr uint8_t kSmbusStatusByteDone = 0x80;

// The I/O base (bits 3:0 of the register cleared), 0 when it cannot be read or is unset.
uint16_t SmbusIoBase();

// The data byte, or 0 when the transaction fails (an absent device reads as 0).
uint8_t SmbusReadByteData(uint8_t address, uint8_t reg);
// The same transaction with its result: kSmbusSuccess or kSmbusFailed; *value is written
// only on success.
uint32_t SmbusReadByteData(uint8_t address, uint8_t reg, uint8_t* value);
uint32_t SmbusWriteByteData(uint8_t address, uint8_t reg, uint8_t value);
// The same read made to learn whether a device answers at `address`: a device that does not
// acknowledge reads 0 and the transaction still counts as completed (the bus answered: nobody
// is there). A bus error, a controller kept in use or no completion still fail it.
uint8_t SmbusProbeByteData(uint8_t address, uint8_t reg);
// Whether the last transaction completed: for a transfer, that it succeeded (a device that
// does not acknowledge fails it); for a probe, that the bus gave an answer.
bool SmbusLastTransactionCompleted();

// Forget the I/O base, as in a fresh process (tests that build a new board per case).
void ForgetSmbusBase();

}  // namespace channels
