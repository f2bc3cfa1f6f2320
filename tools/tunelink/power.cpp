// `tunelink power`: package power from the RAPL energy counter over an interval (as
// turbostat's PkgWatt), with the package power limits and the TDP.

#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "command.h"
#include "hwax.h"
#include "os/os.h"
#include "power.h"
#include "session.h"

namespace tools {
namespace {

struct PowerOptions {
    double intervalSeconds = 1.0;
    int count = 1;
    bool json = false;
};

// Package RAPL registers.
constexpr uint32_t kMsrRaplPowerUnit = 0x606;
constexpr uint32_t kMsrPackagePowerLimit = 0x610;
constexpr uint32_t kMsrPackageEnergyStatus = 0x611;
constexpr uint32_t kMsrPackagePowerInfo = 0x614;

constexpr uint64_t kPowerUnitMask = 0xF;  // 0x606 bits 3:0: one watt is 2^p counts
constexpr unsigned kEnergyUnitShift = 8;  // 0x606 bits 12:8: one joule is 2^e counts
constexpr uint64_t kEnergyUnitMask = 0x1F;
constexpr uint64_t kPowerFieldMask = 0x7FFF;  // 15-bit power fields
constexpr unsigned kPl2Shift = 32;
constexpr uint64_t kPl1Enable = uint64_t{1} << 15;
constexpr uint64_t kPl2Enable = uint64_t{1} << 47;

constexpr double kMaxIntervalSeconds = 3600;
constexpr int kMaxCount = 100000;

// The driver answers false when the processor raised #GP on the read.
std::optional<uint64_t> ReadMsr(uint32_t index) {
    uint64_t value = 0;
    if (!HWAX_ReadMSR(index, &value))
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<PackagePowerLimits> ReadPackagePowerLimits() {
    const std::optional<uint64_t> unitsRead = ReadMsr(kMsrRaplPowerUnit);
    const std::optional<uint64_t> limitsRead = ReadMsr(kMsrPackagePowerLimit);
    const std::optional<uint64_t> infoRead = ReadMsr(kMsrPackagePowerInfo);
    if (!unitsRead || !limitsRead || !infoRead)
        return std::nullopt;
    const uint64_t units = *unitsRead, limits = *limitsRead, info = *infoRead;
    PackagePowerLimits l{};
    l.countsPerWatt = std::ldexp(1.0, static_cast<int>(units & kPowerUnitMask));
    l.countsPerJoule =
        std::ldexp(1.0, static_cast<int>(units >> kEnergyUnitShift & kEnergyUnitMask));
    l.tdp = static_cast<double>(info & kPowerFieldMask) / l.countsPerWatt;
    l.pl1 = static_cast<double>(limits & kPowerFieldMask) / l.countsPerWatt;
    l.pl2 = static_cast<double>(limits >> kPl2Shift & kPowerFieldMask) / l.countsPerWatt;
    l.pl1Enabled = limits & kPl1Enable;
    l.pl2Enabled = limits & kPl2Enable;
    return l;
}

// The 32-bit counter wraps; an interval shorter than a wrap period is measured exactly.
std::optional<uint32_t> ReadPackageEnergy() {
    const std::optional<uint64_t> counter = ReadMsr(kMsrPackageEnergyStatus);
    if (!counter)
        return std::nullopt;
    return static_cast<uint32_t>(*counter);
}

nlohmann::ordered_json PowerJson(const PackagePowerLimits& limits,
                                 const std::vector<PowerSample>& samples) {
    nlohmann::ordered_json doc;
    doc["tdp_watts"] = limits.tdp;
    doc["pl1_watts"] = limits.pl1;
    doc["pl1_enabled"] = limits.pl1Enabled;
    doc["pl2_watts"] = limits.pl2;
    doc["pl2_enabled"] = limits.pl2Enabled;
    doc["energy_counts_per_joule"] = limits.countsPerJoule;
    auto list = nlohmann::ordered_json::array();
    for (const PowerSample& s : samples) {
        list.push_back(
            {{"seconds", s.seconds}, {"energy_counts", s.counts}, {"package_watts", s.watts}});
    }
    doc["samples"] = list;
    return doc;
}

namespace {

// A reading the processor refused ends the measurement: there is no power to give without it.
template <class T>
T Required(const std::optional<T>& read) {
    if (!read)
        throw std::runtime_error("the processor refused a RAPL register read (#GP)");
    return *read;
}

int CommandPower(const PowerOptions& o) {
    const PackagePowerLimits limits = Required(ReadPackagePowerLimits());
    const uint32_t intervalMs = static_cast<uint32_t>(std::lround(o.intervalSeconds * 1000));
    std::vector<PowerSample> samples;
    // Tick, energy ... energy, tick: the energy is counted over exactly the time slept.
    uint32_t tick = os::GetTickCount();
    uint32_t energy = Required(ReadPackageEnergy());
    if (!o.json) {
        fmt::print("TDP {:.3g} W   PL1 {:.3g} W ({})   PL2 {:.3g} W ({})\n", limits.tdp, limits.pl1,
                   limits.pl1Enabled ? "enabled" : "disabled", limits.pl2,
                   limits.pl2Enabled ? "enabled" : "disabled");
        fmt::print("{:>10}  {:>9}\n", "seconds", "PkgWatt");
    }
    const uint32_t startTick = tick;
    for (int i = 0; i < o.count; ++i) {
        // Each sample ends on its own deadline, i + 1 intervals after the start, so the reads
        // between samples do not add up (printing a line is far below a tick).
        const uint32_t due = startTick + static_cast<uint32_t>(i + 1) * intervalMs;
        if (const int32_t wait = static_cast<int32_t>(due - tick); wait > 0)
            os::Sleep(static_cast<uint32_t>(wait));
        const uint32_t nextEnergy = Required(ReadPackageEnergy());
        const uint32_t nextTick = os::GetTickCount();
        // Elapsed time as the tick count saw it; never 0, so the division is defined.
        const uint32_t elapsedMs = std::max<uint32_t>(nextTick - tick, 1);
        PowerSample s{};
        s.seconds = elapsedMs / 1000.0;
        s.counts = nextEnergy - energy;
        s.watts = s.counts / limits.countsPerJoule / s.seconds;
        if (!o.json)
            fmt::print("{:>10.3f}  {:>9.2f}\n", s.seconds, s.watts);
        samples.push_back(s);
        energy = nextEnergy;
        tick = nextTick;
    }
    if (o.json)
        fmt::print("{}\n", PowerJson(limits, samples).dump(2));
    return kExitOk;
}

}  // namespace

Command AddPowerCommand(CLI::App& app, CommonOptions& options) {
    auto power = std::make_shared<PowerOptions>();
    CLI::App* sub =
        AddSubcommand(app, options, "power",
                      "Package power from the energy counter, with the power limits and the TDP");
    sub->add_option("--interval", power->intervalSeconds, "Seconds per sample (default 1)")
        ->check(CLI::Range(0.001, kMaxIntervalSeconds));
    sub->add_option("--count", power->count, "Number of samples (default 1)")
        ->check(CLI::Range(1, kMaxCount));
    // Straight from the RAPL registers: the item library is not loaded.
    return {sub,
            [power, &options] {
                power->json = options.json;
                return CommandPower(*power);
            },
            false};
}

}  // namespace tools
