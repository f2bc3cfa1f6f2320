// The processor's package RAPL registers (see devices/rapl.cpp): the power unit (MSR 0x606),
// the package power limit (MSR 0x610) and the package energy counter (MSR 0x611), which
// follows the profile's package power over virtual time and wraps at 2^32.
#pragma once

#include <cstdint>
#include <optional>

#include "board/msr_file.h"
#include "board/device.h"

namespace board {

class RaplDevice : public Device, public MsrDevice {
  public:
    void Configure(const ProfileNode& section) override;
    void Attach(Board& board) override;
    uint64_t MsrRead(uint32_t index) override;
    void MsrWrite(uint32_t index, uint64_t value) override;
    // Where the counter counts from, kept while the board stays powered (MSR 0x606 and 0x610
    // are plain registers and kept with the processor's).
    std::span<const StateField> VolatileFields() const override;

    // The counter as the part reads it now.
    uint32_t EnergyCounter() const;
    // Make the counter read `value` now; it goes on advancing from there unless frozen.
    void SetEnergyCounter(uint32_t value);
    void SetFrozen(bool frozen);
    // Change the package power from now on (the counter keeps what it has counted).
    void SetPackageWatts(double watts);
    double PackageWatts() const { return watts_; }
    // What the package draws now: the package power, held under the enabled limits of MSR
    // 0x610.
    double DrawnWatts() const;

  private:
    uint64_t CountsSinceStart() const;

    Board* board_ = nullptr;
    double watts_ = 95;
    uint32_t start_ = 0;    // counter value at startUs_
    uint64_t startUs_ = 0;  // virtual time the counting runs from
    bool frozen_ = false;
    bool ignoreLimitWrites_ = false;
    std::optional<uint64_t> powerUnit_;
    std::optional<uint64_t> energyUnit_;
    uint64_t countsPerJoule_ = 0;
};

}  // namespace board
