// Every access the system makes to the simulated board, in order: port and MSR accesses,
// trapped MMIO, mappings and allocations, software SMIs with their register block, and the
// debug-output lines. Tests assert on it; the tools write it as JSON lines.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace board {

class VirtualClock;

enum class AccessKind : uint8_t {
    PortRead,
    PortWrite,
    MsrRead,
    MsrWrite,
    MmioRead,
    MmioWrite,
    Map,
    Unmap,
    Allocate,
    Free,
    Smi,
    Debug,
    Variable,  // a field request the firmware's variable mailbox served
};

const char* ToString(AccessKind kind);

using SmiRegisters = std::array<uint32_t, 7>;

// The text of an MSR entry whose access raised a general-protection fault (empty otherwise).
inline constexpr const char* kMsrFaultMark = "#GP";

// A Variable entry: address = field offset, width = field size, value = the field read or
// written, regs[0] = command word, regs[1] = status the firmware answered, text = name.
struct Access {
    AccessKind kind{};
    uint64_t address = 0;  // port, MSR index, physical address
    uint32_t width = 0;    // bytes for port and MMIO, length for mappings and allocations
    uint64_t value = 0;    // data, SMI value, mapping handle
    SmiRegisters regs{};   // SMI register block
    std::string text;      // debug-output line; variable name (UTF-8) of a Variable entry
    uint64_t timeUs = 0;   // virtual time of the access
};

class AccessLog {
  public:
    void Record(Access access);
    const std::vector<Access>& Entries() const { return entries_; }
    void Clear() { entries_.clear(); }

    // Count of entries of one kind (optionally at one address).
    size_t Count(AccessKind kind) const;
    size_t Count(AccessKind kind, uint64_t address) const;

    // Entries of the listed kinds only, in order.
    std::vector<Access> Filter(std::initializer_list<AccessKind> kinds) const;

    // Called for every new entry (the tools stream the log to a file this way).
    void SetSink(std::function<void(const Access&)> sink) {
        sink_ = std::move(sink);
        ConsumerChanged();
    }

    // Entries are stamped with this clock's time.
    void SetClock(const VirtualClock* clock) { clock_ = clock; }

    // Turn recording into the in-memory vector off (long runs that only stream).
    void SetKeepEntries(bool keep) {
        keep_ = keep;
        ConsumerChanged();
    }

    // Someone reads the log: entries are kept or streamed. Without a consumer the board may
    // leave out accesses nobody will see (loads served from shadow pages).
    bool HasConsumer() const { return keep_ || sink_ != nullptr; }
    void SetConsumerObserver(std::function<void()> observer) { observer_ = std::move(observer); }

  private:
    void ConsumerChanged() {
        if (observer_)
            observer_();
    }

    std::vector<Access> entries_;
    std::function<void(const Access&)> sink_;
    std::function<void()> observer_;
    bool keep_ = true;
    const VirtualClock* clock_ = nullptr;
};

// One JSON object per line, e.g. {"t":12,"op":"port_write","port":"0xB2","size":1,"value":"0x90"}.
std::string ToJsonLine(const Access& access);
// The same line appended to `out` (no newline).
void AppendJsonLine(std::string& out, const Access& access);

}  // namespace board
