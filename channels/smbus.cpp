#include "smbus.h"

#include "delay.h"
#include "pci_config.h"
#include "port_io.h"

namespace channels {
namespace {

// A read of the POST-card port takes about a microsecond on the LPC bus; one goes before
// every completion poll to space the polls out.
constexpr uint16_t kIoDelayPort = 0xED;

// Taking the controller: up to about one second in 1 ms steps.
constexpr uint32_t kClaimAttempts = 1000;
constexpr uint32_t kClaimRetryMs = 1;
constexpr uint32_t kCompletionPolls = 0x6000;
constexpr uint32_t kCleanupPolls = 0x3FFF;

// Written to host status: clears every write-1-to-clear bit but in-use.
constexpr uint8_t kClearStatus = 0xBF;
constexpr uint8_t kCompletionBits = kSmbusStatusByteDone | kSmbusStatusFailed |
                                    kSmbusStatusBusError | kSmbusStatusDeviceError |
                                    kSmbusStatusInterrupt;  // 0x9E
constexpr uint8_t kErrorBits =
    kSmbusStatusFailed | kSmbusStatusBusError | kSmbusStatusDeviceError;  // 0x1C
constexpr uint8_t kCleanupBits = kErrorBits | kSmbusStatusInterrupt;      // 0x1E

// Host control: command type in bits 4:2, start in bit 6.
constexpr uint8_t kCommandByteData = 0x08;
constexpr uint8_t kControlStart = 0x40;
constexpr uint8_t kAuxControlCrc = 0x01;
constexpr uint8_t kAddressRead = 0x01;

uint16_t g_ioBase = 0;

enum class Direction { Read, Write };

class Transaction {
  public:
    explicit Transaction(uint16_t base) : base_(base) {}

    uint8_t Read(uint16_t reg) const { return hal::ReadPortByte(base_ + reg); }
    void Write(uint16_t reg, uint8_t value) const { hal::WritePortByte(base_ + reg, value); }

    // Wait for in-use to read clear, which makes the controller ours.
    bool Claim() const {
        for (uint32_t attempt = 0; attempt < kClaimAttempts; ++attempt) {
            if ((Read(kSmbusHostStatus) & kSmbusStatusInUse) == 0) {
                Read(kSmbusHostStatus);
                Write(kSmbusHostStatus, kClearStatus);
                return true;
            }
            hal::DelayMs(kClaimRetryMs);
        }
        return false;
    }

    void Start(uint8_t reg, uint8_t addressByte) const {
        Write(kSmbusHostCommand, reg);
        Write(kSmbusTransmitSlaveAddress, addressByte);
    }

    void Go() const {
        Write(kSmbusHostControl, kCommandByteData);
        Write(kSmbusHostControl, kCommandByteData | kControlStart);
    }

    bool WaitForCompletion() const {
        for (uint32_t poll = 0; poll < kCompletionPolls; ++poll) {
            hal::ReadPortByte(kIoDelayPort);
            const uint8_t status = Read(kSmbusHostStatus);
            if ((status & kCompletionBits) != 0)
                return (status & kSmbusStatusInterrupt) != 0 && (status & kErrorBits) == 0;
        }
        return false;
    }

    // Leave the controller idle and give it back.
    void CleanUpAndRelease() const {
        for (uint32_t poll = 0; poll < kCleanupPolls; ++poll) {
            if ((Read(kSmbusHostStatus) & kCleanupBits) != 0)
                break;
        }
        Write(kSmbusHostStatus, kClearStatus);
        Write(kSmbusAuxControl, static_cast<uint8_t>(Read(kSmbusAuxControl) & ~kAuxControlCrc));
        Write(kSmbusHostStatus, kSmbusStatusInUse);
    }

  private:
    uint16_t base_;
};

uint32_t ByteDataTransaction(Direction direction, uint8_t address, uint8_t reg, uint8_t* data) {
    const uint16_t base = SmbusIoBase();
    if (base == 0)
        return kSmbusFailed;
    const Transaction transaction(base);
    // The controller belongs to whoever holds in-use; without it nothing may be touched, not
    // even the release, which would hand the owner's claim away.
    if (!transaction.Claim())
        return kSmbusFailed;
    const uint8_t addressByte = static_cast<uint8_t>(
        (address & 0x7F) << 1 | (direction == Direction::Read ? kAddressRead : 0));
    transaction.Start(reg, addressByte);
    if (direction == Direction::Write)
        transaction.Write(kSmbusHostData0, *data);
    transaction.Go();
    const bool done = transaction.WaitForCompletion();
    if (done && direction == Direction::Read)
        *data = transaction.Read(kSmbusHostData0);
    transaction.CleanUpAndRelease();
    return done ? kSmbusSuccess : kSmbusFailed;
}

}  // namespace

uint16_t SmbusIoBase() {
    if (g_ioBase == 0) {
        uint16_t word = 0;  // stays 0 when the window cannot be mapped
        hal::ReadPciConfigWord(0, kSmbusPciDevice, kSmbusPciFunction, kSmbusPciBaseRegister, &word);
        g_ioBase = static_cast<uint16_t>(word & 0xFFF0);
    }
    return g_ioBase;
}

uint32_t SmbusReadByteData(uint8_t address, uint8_t reg, uint8_t* value) {
    return ByteDataTransaction(Direction::Read, address, reg, value);
}

uint8_t SmbusReadByteData(uint8_t address, uint8_t reg) {
    uint8_t value = 0;
    SmbusReadByteData(address, reg, &value);
    return value;
}

uint32_t SmbusWriteByteData(uint8_t address, uint8_t reg, uint8_t value) {
    return ByteDataTransaction(Direction::Write, address, reg, &value);
}

void ForgetSmbusBase() {
    g_ioBase = 0;
}

}  // namespace channels
