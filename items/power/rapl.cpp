#include "rapl.h"

#include "msr.h"
#include "trace.h"

namespace items {
namespace {

// RAPL registers of the package.
constexpr uint32_t MSR_RAPL_POWER_UNIT = 0x606;
constexpr uint32_t MSR_PKG_POWER_LIMIT = 0x610;
constexpr uint32_t MSR_PKG_ENERGY_STATUS = 0x611;
constexpr uint32_t MSR_PKG_POWER_INFO = 0x614;

constexpr uint64_t kPowerUnitMask = 0xF;  // 0x606 bits 3:0
constexpr unsigned kEnergyUnitShift = 8;  // 0x606 bits 12:8
constexpr uint64_t kEnergyUnitMask = 0x1F;
constexpr uint32_t kMaxPowerExponent = 7;    // 2^7 counts per watt still fits the 8-bit unit
constexpr uint32_t kMaxEnergyExponent = 15;  // 2^15 counts per joule still fits 16 bits

constexpr uint64_t kPowerFieldMask = 0x7FFF;  // 15-bit power fields of 0x610 and 0x614
constexpr unsigned kPl1Shift = 0;
constexpr uint64_t kPl1Enable = uint64_t{1} << 15;
constexpr unsigned kPl2Shift = 32;
constexpr uint64_t kPl2Enable = uint64_t{1} << 47;
constexpr unsigned kTdpShift = 0;            // 0x614 bits 14:0
constexpr unsigned kMinimumPowerShift = 16;  // 0x614 bits 30:16
constexpr unsigned kMaximumPowerShift = 32;  // 0x614 bits 46:32; 0 = no maximum

constexpr uint32_t kEnergyCounterMask = 0xFFFFFFFF;  // 0x611 bits 31:0

uint32_t PowerField(uint64_t msr, unsigned shift) {
    return static_cast<uint32_t>(msr >> shift & kPowerFieldMask);
}

}  // namespace

uint32_t ReadEnergyCounter() {
    return static_cast<uint32_t>(hal::ReadMsr(MSR_PKG_ENERGY_STATUS) & kEnergyCounterMask);
}

uint64_t ReadRaplPowerUnit() {
    return hal::ReadMsr(MSR_RAPL_POWER_UNIT);
}

uint32_t PowerCountsPerWatt(uint64_t raplPowerUnit) {
    const uint32_t p = static_cast<uint32_t>(raplPowerUnit & kPowerUnitMask);
    if (p == 0 || p > kMaxPowerExponent)
        return 0;
    return uint32_t{1} << p;
}

uint32_t EnergyCountsPerJoule(uint64_t raplPowerUnit) {
    const uint32_t e = static_cast<uint32_t>(raplPowerUnit >> kEnergyUnitShift & kEnergyUnitMask);
    if (e == 0 || e > kMaxEnergyExponent)
        return 0;
    return uint32_t{1} << e;
}

uint16_t GetPackageTdp() {
    const uint64_t info = hal::ReadMsr(MSR_PKG_POWER_INFO);
    const uint32_t countsPerWatt = PowerCountsPerWatt(hal::ReadMsr(MSR_RAPL_POWER_UNIT));
    if (countsPerWatt == 0)
        return 0;
    return static_cast<uint16_t>(PowerField(info, kTdpShift) / countsPerWatt);
}

PackagePowerLimits ReadPackagePowerLimits() {
    const uint64_t units = hal::ReadMsr(MSR_RAPL_POWER_UNIT);
    hal::Trace("PowerUnit1:%d\n", static_cast<uint32_t>(units & kPowerUnitMask));
    const uint32_t countsPerWatt = PowerCountsPerWatt(units);
    hal::Trace("PowerUnit2:%d\n", countsPerWatt);
    if (countsPerWatt == 0)
        return {0, 0};
    const uint64_t limits = hal::ReadMsr(MSR_PKG_POWER_LIMIT);
    const uint32_t pl1Counts = PowerField(limits, kPl1Shift);
    hal::Trace("PowerLimitInteger1:%d\n", pl1Counts);
    const uint32_t pl1 = pl1Counts / countsPerWatt;
    hal::Trace("PowerLimitInteger2:%d\n", pl1);
    const uint32_t pl2Counts = PowerField(limits, kPl2Shift);
    hal::Trace("PowerLimitInteger3:%d\n", pl2Counts);
    const uint32_t pl2 = pl2Counts / countsPerWatt;
    hal::Trace("PowerLimitInteger4:%d\n", pl2);
    return {pl1, pl2};
}

void WritePackagePowerLimits(uint32_t pl1, uint32_t pl2) {
    const uint32_t faultsAtStart = hal::FailedMsrAccesses();
    const uint64_t info = hal::ReadMsr(MSR_PKG_POWER_INFO);
    const uint32_t countsPerWatt = PowerCountsPerWatt(hal::ReadMsr(MSR_RAPL_POWER_UNIT));
    if (countsPerWatt == 0)
        return;
    const uint64_t minimum = PowerField(info, kMinimumPowerShift);
    uint64_t maximum = PowerField(info, kMaximumPowerShift);
    if (maximum == 0)
        maximum = kPowerFieldMask;
    uint64_t limits = hal::ReadMsr(MSR_PKG_POWER_LIMIT);
    // Over a read the processor refused, the counts would rest on units or a range nobody
    // read, and the time windows and lock bit written back would be zeros (the caller's
    // operation fails on the refused read).
    if (hal::FailedMsrAccesses() != faultsAtStart)
        return;

    // Counts in 64 bits, saturated at the 15-bit field, then held within the part's range.
    uint64_t a = uint64_t{countsPerWatt} * pl1;
    if (a > kPowerFieldMask)
        a = kPowerFieldMask;
    if (a < minimum) {
        a = minimum;
    } else if (a > maximum) {
        a = maximum;
    }
    uint64_t b = uint64_t{countsPerWatt} * pl2;
    if (b > kPowerFieldMask)
        b = kPowerFieldMask;
    if (b > maximum)
        b = maximum;
    if (b < minimum)
        b = minimum;

    limits &= ~(kPowerFieldMask << kPl1Shift | kPowerFieldMask << kPl2Shift);
    limits |= a << kPl1Shift | kPl1Enable | b << kPl2Shift | kPl2Enable;
    hal::WriteMsr(MSR_PKG_POWER_LIMIT, limits);
}

}  // namespace items
