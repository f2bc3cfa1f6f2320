// Virtual clock of the simulated board. Every tick-count read advances time by a small
// quantum and a sleep advances it at once, so waits and timeouts cost microseconds of real
// time and every run is repeatable. Devices that change with time read Now().
#pragma once

#include <cstdint>

namespace board {

class VirtualClock {
  public:
    explicit VirtualClock(uint64_t quantumUs = 100) : quantumUs_(quantumUs) {}

    uint64_t NowUs() const { return nowUs_; }
    uint32_t NowMs() const { return static_cast<uint32_t>(nowUs_ / 1000); }

    // The OS tick count: advance one quantum, then report milliseconds.
    uint32_t ReadTickCount() {
        nowUs_ += quantumUs_;
        return NowMs();
    }

    void SleepMs(uint32_t milliseconds) { nowUs_ += uint64_t{milliseconds} * 1000; }
    void AdvanceUs(uint64_t microseconds) { nowUs_ += microseconds; }

    // Where a board that stayed powered left its clock (the state folder).
    void SetNowUs(uint64_t nowUs) { nowUs_ = nowUs; }

    void SetQuantumUs(uint64_t quantumUs) { quantumUs_ = quantumUs; }
    uint64_t QuantumUs() const { return quantumUs_; }

  private:
    uint64_t nowUs_ = 0;
    uint64_t quantumUs_;
};

}  // namespace board
