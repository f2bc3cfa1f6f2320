// The chipset's SMBus: the host controller's register engine and the bus its slaves hang
// on. The controller as a device of the board is in smbus_host.h.
//
// The engine models the registers the way the silicon behaves:
//   0x00 SMBHSTSTS  bit 0 HOST_BUSY (read-only), bit 1 INTR, bit 2 DEV_ERR, bit 3 BUS_ERR,
//                   bit 4 FAILED, bit 5 SMBALERT_STS, bit 7 BYTE_DONE: write 1 to clear;
//                   bit 6 INUSE_STS: a read that finds it clear sets it, writing 1 clears it
//   0x02 SMBHSTCNT  bit 1 KILL, bits 4:2 SMB_CMD (2 = byte data), bit 6 START (reads 0)
//   0x03 SMBHSTCMD  the slave's register, 0x04 SMBHSTADD address << 1 | read,
//   0x05 SMBHSTDAT0 data, 0x06 SMBHSTDAT1, 0x0C SMBAUXSTS, 0x0D SMBAUXCTL
// A started transaction keeps busy set for a number of status reads, then ends with INTR
// or an error bit.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>

#include "board/clock.h"
#include "board/fault_plan.h"

namespace board {

// A device on the bus, as the host sees it: it acknowledges its address or not.
class SmbusSlave {
  public:
    virtual ~SmbusSlave() = default;
    virtual bool ReadByteData(uint8_t command, uint8_t* data) = 0;
    virtual bool WriteByteData(uint8_t command, uint8_t data) = 0;
    // The device holds the clock low past the bus timeout on this transfer: it ends in a bus
    // error and the device does nothing.
    virtual bool HoldsClock() { return false; }
};

class SmbusBus {
  public:
    void Attach(uint8_t address, SmbusSlave* slave) { slaves_[address & 0x7F] = slave; }
    // Null when nothing acknowledges the address.
    SmbusSlave* At(uint8_t address) const;
    void SetNoAcknowledge(uint8_t address) { silent_.insert(address & 0x7F); }

  private:
    std::map<uint8_t, SmbusSlave*> slaves_;
    std::set<uint8_t> silent_;
};

struct SmbusHostFaults {
    uint32_t statusReadsToComplete = 2;
    bool inUseHeld = false;       // another owner holds INUSE_STS at power-on ...
    uint64_t inUseReleaseUs = 0;  // ... until this virtual time (0: never)
    bool busError = false;
    bool neverCompletes = false;
    FaultStream drawn;  // the fault plan's: a failed draw ends the transfer in a bus error
};

class SmbusHostEngine {
  public:
    // Registers at the I/O base.
    static constexpr uint8_t SMBHSTSTS = 0x00;   // host status
    static constexpr uint8_t SMBHSTCNT = 0x02;   // host control
    static constexpr uint8_t SMBHSTCMD = 0x03;   // host command: the slave's register
    static constexpr uint8_t SMBHSTADD = 0x04;   // transmit slave address (XMIT_SLVA)
    static constexpr uint8_t SMBHSTDAT0 = 0x05;  // host data 0
    static constexpr uint8_t SMBHSTDAT1 = 0x06;  // host data 1
    static constexpr uint8_t SMBAUXSTS = 0x0C;   // auxiliary status
    static constexpr uint8_t SMBAUXCTL = 0x0D;   // auxiliary control
    static constexpr uint8_t kRegisterCount = 0x20;

    // SMBHSTSTS bits.
    static constexpr uint8_t SMBHSTSTS_HOST_BUSY = 0x01;  // transaction running (read-only)
    static constexpr uint8_t SMBHSTSTS_INTR = 0x02;       // transaction completed
    static constexpr uint8_t SMBHSTSTS_DEV_ERR = 0x04;    // no acknowledge or bad command
    static constexpr uint8_t SMBHSTSTS_BUS_ERR = 0x08;    // bus collision or timeout
    static constexpr uint8_t SMBHSTSTS_FAILED = 0x10;     // killed by SMBHSTCNT_KILL
    static constexpr uint8_t SMBHSTSTS_INUSE_STS = 0x40;  // the host's software semaphore
    static constexpr uint8_t SMBHSTSTS_BYTE_DONE = 0x80;  // block byte transferred

    // SMBHSTCNT bits.
    static constexpr uint8_t SMBHSTCNT_KILL = 0x02;     // stop the running transaction
    static constexpr uint8_t SMBHSTCNT_SMB_CMD = 0x1C;  // bits 4:2, the transaction type
    static constexpr uint8_t SMBHSTCNT_START = 0x40;    // start (always reads 0)
    static constexpr uint8_t SMB_CMD_BYTE_DATA = 0x08;  // SMB_CMD value: byte-data read or write

    SmbusHostEngine(SmbusBus& bus, const VirtualClock& clock, SmbusHostFaults faults);

    uint8_t Read(uint8_t offset);
    void Write(uint8_t offset, uint8_t value);

    // Status without the read side effect (tests, tools).
    uint8_t PeekStatus();
    uint32_t TransactionsStarted() const { return started_; }

  private:
    void ReleaseExpiredOwner();
    void Start();
    void Complete();

    SmbusBus& bus_;
    const VirtualClock& clock_;
    SmbusHostFaults faults_;
    uint8_t status_ = 0;
    uint8_t control_ = 0;
    uint8_t command_ = 0;
    uint8_t slaveAddress_ = 0;
    uint8_t data0_ = 0;
    uint8_t data1_ = 0;
    uint8_t auxStatus_ = 0;
    uint8_t auxControl_ = 0;
    uint32_t readsLeft_ = 0;
    bool otherOwner_ = false;
    uint32_t started_ = 0;
};

}  // namespace board
