// Package power as `tunelink power` measures it: the RAPL limits and TDP, and the energy
// counter sampled over intervals. `tunelink serve` samples it into the same document.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

namespace tools {

struct PackagePowerLimits {
    double countsPerWatt;
    double countsPerJoule;
    double tdp, pl1, pl2;
    bool pl1Enabled, pl2Enabled;
};

struct PowerSample {
    double seconds;
    uint32_t counts;  // energy counted over the interval, across a counter wrap
    double watts;
};

// Nothing when the processor refused one of the reads (#GP).
std::optional<PackagePowerLimits> ReadPackagePowerLimits();
// The 32-bit energy counter (MSR 0x611); it wraps. Nothing when the read was refused.
std::optional<uint32_t> ReadPackageEnergy();

// The document of `tunelink power --json`.
nlohmann::ordered_json PowerJson(const PackagePowerLimits& limits,
                                 const std::vector<PowerSample>& samples);

}  // namespace tools
