// The processor's package RAPL registers. The energy counter advances with the package power
// of the profile over virtual time and wraps at 2^32, as the 32-bit counter of the part does.
//
//   "rapl": { "package_watts": 95, "energy_counter_start": 0, "energy_counter_frozen": false,
//             "ignore_power_limit_writes": false,
//             "power_unit_exponent": 3, "energy_unit_exponent": 14 }
//
// The exponents, when given, replace bits 3:0 and 12:8 of the MSR 0x606 value of the "cpu"
// section; otherwise that value stands as it is. MSR 0x606 and 0x611 are read-only (writes are
// dropped). With "ignore_power_limit_writes" the part keeps its limits: writes to MSR 0x610 are
// dropped, as on a part whose limits the firmware locked.
//
// The package draws what the profile asks of it, but no more than the power limits in force:
// the counter follows the lower of `package_watts` and the enabled PL1 and PL2 of MSR 0x610
// (a limit field of 0 limits nothing), from the moment the limits are written.
#include "board/rapl.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "board/board.h"

namespace board {
namespace {

constexpr uint32_t MSR_RAPL_POWER_UNIT = 0x606;    // the units of the other RAPL registers
constexpr uint32_t MSR_PKG_POWER_LIMIT = 0x610;    // the package's PL1 and PL2
constexpr uint32_t MSR_PKG_ENERGY_STATUS = 0x611;  // energy consumed, 32-bit counter

constexpr uint64_t POWER_UNIT_MASK = 0xF;      // MSR_RAPL_POWER_UNIT bits 3:0, power unit 1/2^n W
constexpr unsigned ENERGY_UNIT_SHIFT = 8;      // MSR_RAPL_POWER_UNIT bits 12:8, energy unit
constexpr uint64_t ENERGY_UNIT_MASK = 0x1F;    //   1/2^n J
constexpr double kMaxPackageWatts = 4095;      // what the 15-bit limit fields can name
constexpr uint64_t POWER_LIMIT_MASK = 0x7FFF;  // MSR_PKG_POWER_LIMIT: PL1 bits 14:0, PL2 46:32
constexpr unsigned POWER_LIMIT2_SHIFT = 32;
constexpr uint64_t POWER_LIMIT1_ENABLE = uint64_t{1} << 15;
constexpr uint64_t POWER_LIMIT2_ENABLE = uint64_t{1} << 47;
constexpr uint64_t kMicrosecondsPerSecond = 1000000;

}  // namespace

void RaplDevice::Configure(const ProfileNode& section) {
    watts_ = section.Number("package_watts", watts_);
    if (!(watts_ >= 0 && watts_ <= kMaxPackageWatts)) {
        throw ProfileError(fmt::format("profile key '{}.package_watts': expected 0 to {}",
                                       section.Path(), kMaxPackageWatts));
    }
    start_ = static_cast<uint32_t>(section.Unsigned("energy_counter_start", 0, UINT32_MAX));
    frozen_ = section.Bool("energy_counter_frozen", false);
    ignoreLimitWrites_ = section.Bool("ignore_power_limit_writes", false);
    if (section.Has("power_unit_exponent"))
        powerUnit_ = section.Unsigned("power_unit_exponent", 0, POWER_UNIT_MASK);
    if (section.Has("energy_unit_exponent"))
        energyUnit_ = section.Unsigned("energy_unit_exponent", 0, ENERGY_UNIT_MASK);
}

void RaplDevice::Attach(Board& board) {
    board_ = &board;
    uint64_t units = board.Msrs().Get(MSR_RAPL_POWER_UNIT);
    if (powerUnit_)
        units = (units & ~POWER_UNIT_MASK) | *powerUnit_;
    if (energyUnit_)
        units = (units & ~(ENERGY_UNIT_MASK << ENERGY_UNIT_SHIFT)) | *energyUnit_
                                                                         << ENERGY_UNIT_SHIFT;
    board.Msrs().Set(MSR_RAPL_POWER_UNIT, units);
    // One joule is 2^e counts of the energy counter.
    countsPerJoule_ = uint64_t{1} << (units >> ENERGY_UNIT_SHIFT & ENERGY_UNIT_MASK);
    startUs_ = board.Clock().NowUs();
    SetPackageWatts(watts_);
    for (uint32_t index : {MSR_RAPL_POWER_UNIT, MSR_PKG_POWER_LIMIT, MSR_PKG_ENERGY_STATUS})
        board.Msrs().Claim(index, this);
}

uint64_t RaplDevice::MsrRead(uint32_t index) {
    if (index == MSR_PKG_ENERGY_STATUS)
        return EnergyCounter();
    return board_->Msrs().Get(index);
}

void RaplDevice::MsrWrite(uint32_t index, uint64_t value) {
    if (index == MSR_PKG_POWER_LIMIT && !ignoreLimitWrites_) {
        // What was counted under the old limits stays counted; the new ones hold from now.
        SetEnergyCounter(EnergyCounter());
        board_->Msrs().Set(index, value);
    }
}

double RaplDevice::DrawnWatts() const {
    const uint64_t units = board_->Msrs().Get(MSR_RAPL_POWER_UNIT);
    const uint64_t limits = board_->Msrs().Get(MSR_PKG_POWER_LIMIT);
    const double countsPerWatt = std::ldexp(1.0, static_cast<int>(units & POWER_UNIT_MASK));
    double watts = watts_;
    const auto limitBy = [&](uint64_t enable, unsigned shift) {
        const uint64_t counts = limits >> shift & POWER_LIMIT_MASK;
        if ((limits & enable) != 0 && counts != 0)
            watts = std::min(watts, static_cast<double>(counts) / countsPerWatt);
    };
    limitBy(POWER_LIMIT1_ENABLE, 0);
    limitBy(POWER_LIMIT2_ENABLE, POWER_LIMIT2_SHIFT);
    return watts;
}

std::span<const StateField> RaplDevice::VolatileFields() const {
    static constexpr StateField kFields[] = {
        Field<&RaplDevice::start_>("energy_counter_start"),
        Field<&RaplDevice::startUs_>("counting_from_us"),
        Field<&RaplDevice::frozen_>("energy_counter_frozen"),
        Field<&RaplDevice::watts_>("package_watts", kMaxPackageWatts),
    };
    return kFields;
}

// Counts per second x elapsed seconds, split into whole and partial seconds so that the
// product stays within 64 bits (at most 2^43 counts per second). The limits are those of now:
// every write of them starts the counting anew.
uint64_t RaplDevice::CountsSinceStart() const {
    if (frozen_)
        return 0;
    const auto countsPerSecond =
        static_cast<uint64_t>(std::llround(DrawnWatts() * static_cast<double>(countsPerJoule_)));
    const uint64_t us = board_->Clock().NowUs() - startUs_;
    return countsPerSecond * (us / kMicrosecondsPerSecond) +
           countsPerSecond * (us % kMicrosecondsPerSecond) / kMicrosecondsPerSecond;
}

uint32_t RaplDevice::EnergyCounter() const {
    return static_cast<uint32_t>(start_ + CountsSinceStart());
}

void RaplDevice::SetEnergyCounter(uint32_t value) {
    start_ = value;
    startUs_ = board_->Clock().NowUs();
}

void RaplDevice::SetFrozen(bool frozen) {
    SetEnergyCounter(EnergyCounter());
    frozen_ = frozen;
}

void RaplDevice::SetPackageWatts(double watts) {
    if (board_)
        SetEnergyCounter(EnergyCounter());
    watts_ = watts;
}

}  // namespace board
