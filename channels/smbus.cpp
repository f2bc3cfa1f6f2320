#include "smbus.h"

#include "delay.h"
#include "pci_config.h"
#include "port_io.h"
#include "transaction_record.h"

namespace channels {
namespace {

// A read of the POST-card port takes about a microsecond on the LPC bus; one goes before
// every completion poll to space the polls out.
constexpr uint16_t IO_DELAY_PORT = 0xED;

// Taking the controller: up to about one second in 1 ms steps.
constexpr uint32_t kClaimAttempts = 1000;
constexpr uint32_t kClaimRetryMs = 1;
constexpr uint32_t kCompletionPolls = 0x6000;
constexpr uint32_t kCleanupPolls = 0x3FFF;

// Written to host status: clears every write-1-to-clear bit but in-use.
constexpr uint8_t kClearStatus = 0xBF;
constexpr uint8_t kCompletionBits = SMBHSTSTS_BYTE_DONE | SMBHSTSTS_FAILED | SMBHSTSTS_BUS_ERR |
                                    SMBHSTSTS_DEV_ERR | SMBHSTSTS_INTR;                   // 0x9E
constexpr uint8_t kErrorBits = SMBHSTSTS_FAILED | SMBHSTSTS_BUS_ERR | SMBHSTSTS_DEV_ERR;  // 0x1C
constexpr uint8_t kCleanupBits = kErrorBits | SMBHSTSTS_INTR;                             // 0x1E

// Host control: command type in bits 4:2, start in bit 6.
constexpr uint8_t SMBHSTCNT_BYTE_DATA = 0x08;  // command type: byte data read or write
constexpr uint8_t SMBHSTCNT_START = 0x40;      // start the transaction, reads 0
constexpr uint8_t SMBAUXCTL_CRC = 0x01;        // automatically append CRC (packet error check)
constexpr uint8_t SMBHSTADD_READ = 0x01;       // direction bit of the address byte: read

uint16_t g_ioBase = 0;
bool g_lastCompleted = true;

enum class Direction { Read, Write };

// How a transfer ended.
enum class Outcome {
    Done,
    NoAcknowledge,  // device error alone: nobody answered at the address
    Failed,         // no base, in-use never released, bus error, failed, no completion
};

bool Succeeded(uint8_t status) {
    return (status & SMBHSTSTS_INTR) != 0 && (status & kErrorBits) == 0;
}

bool NotAcknowledged(uint8_t status) {
    return (status & kErrorBits) == SMBHSTSTS_DEV_ERR;
}

class Transaction {
  public:
    explicit Transaction(uint16_t base) : base_(base) {}

    uint8_t Read(uint16_t reg) const { return hal::ReadPortByte(base_ + reg); }
    void Write(uint16_t reg, uint8_t value) const { hal::WritePortByte(base_ + reg, value); }

    // Wait for in-use to read clear, which makes the controller ours.
    bool Claim() const {
        for (uint32_t attempt = 0; attempt < kClaimAttempts; ++attempt) {
            if ((Read(SMBHSTSTS) & SMBHSTSTS_INUSE_STS) == 0) {
                Read(SMBHSTSTS);
                Write(SMBHSTSTS, kClearStatus);
                return true;
            }
            hal::DelayMs(kClaimRetryMs);
        }
        return false;
    }

    void Start(uint8_t reg, uint8_t addressByte) const {
        Write(SMBHSTCMD, reg);
        Write(SMBHSTADD, addressByte);
    }

    void Go() const {
        Write(SMBHSTCNT, SMBHSTCNT_BYTE_DATA);
        Write(SMBHSTCNT, SMBHSTCNT_BYTE_DATA | SMBHSTCNT_START);
    }

    // The status that ended the transaction, 0 when none came up.
    uint8_t WaitForCompletion() const {
        for (uint32_t poll = 0; poll < kCompletionPolls; ++poll) {
            hal::ReadPortByte(IO_DELAY_PORT);
            const uint8_t status = Read(SMBHSTSTS);
            if ((status & kCompletionBits) != 0)
                return status;
        }
        return 0;
    }

    // Leave the controller idle and give it back.
    void CleanUpAndRelease() const {
        for (uint32_t poll = 0; poll < kCleanupPolls; ++poll) {
            if ((Read(SMBHSTSTS) & kCleanupBits) != 0)
                break;
        }
        Write(SMBHSTSTS, kClearStatus);
        Write(SMBAUXCTL, static_cast<uint8_t>(Read(SMBAUXCTL) & ~SMBAUXCTL_CRC));
        Write(SMBHSTSTS, SMBHSTSTS_INUSE_STS);
    }

  private:
    uint16_t base_;
};

Outcome Transfer(Direction direction, uint8_t address, uint8_t reg, uint8_t* data) {
    const uint16_t base = SmbusIoBase();
    if (base == 0)
        return Outcome::Failed;
    const Transaction transaction(base);
    // The controller belongs to whoever holds in-use; without it nothing may be touched, not
    // even the release, which would hand the owner's claim away.
    if (!transaction.Claim())
        return Outcome::Failed;
    const uint8_t addressByte = static_cast<uint8_t>(
        (address & 0x7F) << 1 | (direction == Direction::Read ? SMBHSTADD_READ : 0));
    transaction.Start(reg, addressByte);
    if (direction == Direction::Write)
        transaction.Write(SMBHSTDAT0, *data);
    transaction.Go();
    const uint8_t status = transaction.WaitForCompletion();
    const bool done = Succeeded(status);
    if (done && direction == Direction::Read)
        *data = transaction.Read(SMBHSTDAT0);
    transaction.CleanUpAndRelease();
    return done                      ? Outcome::Done
           : NotAcknowledged(status) ? Outcome::NoAcknowledge
                                     : Outcome::Failed;
}

// Every outcome but Done fails the transaction. A probe asks whether a device answers at
// the address: there an unacknowledged address is an answer (absent), not a failure.
enum class Purpose { Transfer, Probe };

uint32_t ByteDataTransaction(Direction direction, uint8_t address, uint8_t reg, uint8_t* data,
                             Purpose purpose = Purpose::Transfer) {
    const Outcome outcome = Transfer(direction, address, reg, data);
    g_lastCompleted = outcome == Outcome::Done ||
                      (purpose == Purpose::Probe && outcome == Outcome::NoAcknowledge);
    RecordTransaction(g_lastCompleted);
    return outcome == Outcome::Done ? kSmbusSuccess : kSmbusFailed;
}

}  // namespace

uint16_t SmbusIoBase() {
    if (g_ioBase == 0) {
        uint16_t word = 0;  // stays 0 when the window cannot be mapped
        hal::ReadPciConfigWord(0, kSmbusPciDevice, kSmbusPciFunction, SMB_BASE, &word);
        g_ioBase = static_cast<uint16_t>(word & 0xFFF0);
    }
    return g_ioBase;
}

uint32_t SmbusReadByteData(uint8_t address, uint8_t reg, uint8_t* value) {
    return ByteDataTransaction(Direction::Read, address, reg, value);
}

uint8_t SmbusProbeByteData(uint8_t address, uint8_t reg) {
    uint8_t value = 0;
    ByteDataTransaction(Direction::Read, address, reg, &value, Purpose::Probe);
    return value;
}

uint8_t SmbusReadByteData(uint8_t address, uint8_t reg) {
    uint8_t value = 0;
    SmbusReadByteData(address, reg, &value);
    return value;
}

uint32_t SmbusWriteByteData(uint8_t address, uint8_t reg, uint8_t value) {
    return ByteDataTransaction(Direction::Write, address, reg, &value);
}

bool SmbusLastTransactionCompleted() {
    return g_lastCompleted;
}

void ForgetSmbusBase() {
    g_ioBase = 0;
}

}  // namespace channels
