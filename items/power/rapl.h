// The processor's package RAPL registers: MSR_RAPL_POWER_UNIT (0x606),
// MSR_PKG_POWER_LIMIT (0x610), MSR_PKG_ENERGY_STATUS (0x611) and MSR_PKG_POWER_INFO (0x614),
// read and written in watts and counts.
#pragma once

#include <cstdint>

namespace items {

// MSR 0x606 as it reads.
uint64_t ReadRaplPowerUnit();
// MSR 0x611 bits 31:0: the package energy counter.
uint32_t ReadEnergyCounter();

// Counts per watt from MSR 0x606 bits 3:0 (one watt is 2^p counts). Exponents 1 to 7 give 2
// to 128; 0 and 8 or more name no unit this code can use and give 0 ("unknown").
uint32_t PowerCountsPerWatt(uint64_t raplPowerUnit);
// Counts per joule from MSR 0x606 bits 12:8; 0 (unknown) for exponents 0 and 16 or more.
uint32_t EnergyCountsPerJoule(uint64_t raplPowerUnit);

// TDP of the package in watts (MSR 0x614 bits 14:0); 0 when the power unit is unknown.
uint16_t GetPackageTdp();

struct PackagePowerLimits {
    uint32_t pl1;  // watts
    uint32_t pl2;
};
// PL1 and PL2 of MSR 0x610 in watts; both 0 when the power unit is unknown.
PackagePowerLimits ReadPackagePowerLimits();
// Program PL1 and PL2 (watts) into MSR 0x610 within the part's minimum and maximum, enable
// bits set, every other bit kept. Nothing is written when the power unit is unknown.
void WritePackagePowerLimits(uint32_t pl1, uint32_t pl2);

}  // namespace items
