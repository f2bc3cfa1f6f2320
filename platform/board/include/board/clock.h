// Virtual clock of the simulated board. Every tick-count read advances time by a small
// quantum and a sleep advances it at once, so waits and timeouts cost microseconds of real
// time and every run is repeatable. Devices that change with time read Now(), or register an
// advance listener when they must act while the system only sleeps (a firmware that releases
// the ACPI global lock after a while).
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace board {

class VirtualClock {
  public:
    explicit VirtualClock(uint64_t quantumUs = 100) : quantumUs_(quantumUs) {}

    uint64_t NowUs() const { return nowUs_; }
    // The tick count wraps after 2^32 ms (49.7 days) like the Win32 counter.
    uint32_t NowMs() const { return static_cast<uint32_t>(nowUs_ / 1000); }

    // The OS tick count: advance one quantum, then report milliseconds.
    uint32_t ReadTickCount() {
        AdvanceUs(quantumUs_);
        return NowMs();
    }

    void SleepMs(uint32_t milliseconds) {
        ++sleeps_;
        AdvanceUs(uint64_t{milliseconds} * 1000);
    }
    void AdvanceUs(uint64_t microseconds) {
        nowUs_ += microseconds;
        for (const auto& listener : listeners_) listener(nowUs_);
    }

    // Start the clock at a tick count (the board's uptime when the system starts), so the
    // wrap of the 32-bit tick count is reachable in a test.
    void SetStartMs(uint64_t startMs) { nowUs_ = startMs * 1000; }

    // Where a board that stayed powered left its clock (the state folder).
    void SetNowUs(uint64_t nowUs) { nowUs_ = nowUs; }

    void SetQuantumUs(uint64_t quantumUs) { quantumUs_ = quantumUs; }
    uint64_t QuantumUs() const { return quantumUs_; }

    // Number of OS sleeps so far (a loop that sleeps once per attempt shows its attempts).
    uint64_t Sleeps() const { return sleeps_; }

    // Called with the new time after every advance; listeners live as long as the board. A
    // device whose registers change with time brings them (and their shadow page) up to date
    // here rather than on the next trapped access.
    void OnAdvance(std::function<void(uint64_t nowUs)> listener) {
        listeners_.push_back(std::move(listener));
    }

  private:
    uint64_t nowUs_ = 0;
    uint64_t quantumUs_;
    uint64_t sleeps_ = 0;
    std::vector<std::function<void(uint64_t)>> listeners_;
};

}  // namespace board
