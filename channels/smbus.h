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
inline constexpr uint32_t SMB_BASE = 0x20;  // SMBus I/O base address

// Host registers, relative to the I/O base.
inline constexpr uint16_t SMBHSTSTS = 0x0;   // host status
inline constexpr uint16_t SMBHSTCNT = 0x2;   // host control
inline constexpr uint16_t SMBHSTCMD = 0x3;   // host command: the device's register
inline constexpr uint16_t SMBHSTADD = 0x4;   // transmit slave address and direction
inline constexpr uint16_t SMBHSTDAT0 = 0x5;  // host data 0
inline constexpr uint16_t SMBAUXCTL = 0xD;   // auxiliary control

// Host status bits.
inline constexpr uint8_t SMBHSTSTS_INTR = 0x02;     // transaction done
inline constexpr uint8_t SMBHSTSTS_DEV_ERR = 0x04;  // no acknowledge, or a bad command
inline constexpr uint8_t SMBHSTSTS_BUS_ERR = 0x08;  // collision on the bus
inline constexpr uint8_t SMBHSTSTS_FAILED = 0x10;   // the transaction was killed
inline constexpr uint8_t SMBHSTSTS_INUSE_STS =
    0x40;  // in use: taken by the read that finds it clear
inline constexpr uint8_t SMBHSTSTS_BYTE_DONE = 0x80;  // a byte of a block transfer done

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
