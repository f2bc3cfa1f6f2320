// Virtual clock of the simulated board. Every tick-count read advances time by a small
// quantum and a sleep advances it at once, so waits and timeouts cost microseconds of real
// time and every run is repeatable. Devices that change with time read Now().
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
    uint32_t NowMs() const { return static_cast<uint32_t>(nowUs_ / 1000); }

    // The OS tick count: advance one quantum, then report milliseconds.
    uint32_t ReadTickCount() {
        AdvanceUs(quantumUs_);
        return NowMs();
    }

    void SleepMs(uint32_t milliseconds) { AdvanceUs(uint64_t{milliseconds} * 1000); }
    void AdvanceUs(uint64_t microseconds) {
        nowUs_ += microseconds;
        for (const auto& observer : observers_) observer();
    }

    // Called after every advance: a device whose registers change with time brings them
    // (and the shadow page of them) up to date here rather than on the next trapped access.
    void OnAdvance(std::function<void()> observer) { observers_.push_back(std::move(observer)); }

    // Where a board that stayed powered left its clock (the state folder).
    void SetNowUs(uint64_t nowUs) { nowUs_ = nowUs; }

    void SetQuantumUs(uint64_t quantumUs) { quantumUs_ = quantumUs; }
    uint64_t QuantumUs() const { return quantumUs_; }

  private:
    uint64_t nowUs_ = 0;
    uint64_t quantumUs_;
    std::vector<std::function<void()>> observers_;
};

}  // namespace board
