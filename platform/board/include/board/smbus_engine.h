// The chipset's SMBus: the host controller's register engine and the bus its slaves hang
// on. The controller as a device of the board is in smbus_host.h.
//
// The engine models the registers the way the silicon behaves:
//   0x00 HST_STS  bit 0 busy (read-only), bit 1 INTR, bit 2 DEV_ERR, bit 3 BUS_ERR,
//                 bit 4 FAILED, bit 5 SMBALERT, bit 7 BYTE_DONE: write 1 to clear;
//                 bit 6 INUSE_STS: a read that finds it clear sets it, writing 1 clears it
//   0x02 HST_CNT  bit 1 KILL, bits 4:2 command (2 = byte data), bit 6 START (reads 0)
//   0x03 HST_CMD  the slave's register, 0x04 XMIT_SLVA address << 1 | read,
//   0x05 HST_D0   data, 0x06 HST_D1, 0x0C AUX_STS, 0x0D AUX_CTL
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
    static constexpr uint8_t kStatus = 0x00;
    static constexpr uint8_t kControl = 0x02;
    static constexpr uint8_t kCommand = 0x03;
    static constexpr uint8_t kSlaveAddress = 0x04;
    static constexpr uint8_t kData0 = 0x05;
    static constexpr uint8_t kData1 = 0x06;
    static constexpr uint8_t kAuxStatus = 0x0C;
    static constexpr uint8_t kAuxControl = 0x0D;
    static constexpr uint8_t kRegisterCount = 0x20;

    static constexpr uint8_t kHostBusy = 0x01;
    static constexpr uint8_t kInterrupt = 0x02;
    static constexpr uint8_t kDeviceError = 0x04;
    static constexpr uint8_t kBusError = 0x08;
    static constexpr uint8_t kFailed = 0x10;
    static constexpr uint8_t kInUse = 0x40;
    static constexpr uint8_t kByteDone = 0x80;

    static constexpr uint8_t kKill = 0x02;
    static constexpr uint8_t kStart = 0x40;
    static constexpr uint8_t kCommandMask = 0x1C;
    static constexpr uint8_t kCommandByteData = 0x08;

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
