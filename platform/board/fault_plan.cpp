/*
 * Decides when a simulated device fails, repeatably for the same profile. Configure reads a common
 * seed and probability and optional overrides per device; Stream, called after it, merges them
 * into a FaultStream, whose Fails gives one yes or no per call by comparing a drawn number with a
 * threshold.
 */
#include "board/fault_plan.h"

#include <cmath>

#include <fmt/format.h>

#include "board/device.h"
#include "board_devices.h"

namespace board {
namespace {

// FNV-1a over the device's name: the stream of one device does not depend on the others.
uint64_t NameHash(const std::string& name) {
    uint64_t h = 0xCBF29CE484222325ull;
    // The unsigned type matters: a signed char would sign-extend bytes above 0x7F and change the
    // hash.
    for (unsigned char c : name) {
        h ^= c;
        h *= 0x100000001B3ull;
    }
    return h;
}

// splitmix64: integer arithmetic only, so both widths draw the same numbers.
uint64_t NextDraw(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

FaultStream::FaultStream(uint64_t seed, double probability)
    : state_(seed), probability_(probability) {
    // The share of the 64-bit range that fails: 0.25 gives 2^62. A probability of 1 is split off
    // because 2^64 doesn't fit the cast.
    threshold_ = probability >= 1.0   ? UINT64_MAX
                 : probability <= 0.0 ? 0
                                      : static_cast<uint64_t>(std::ldexp(probability, 64));
}

bool FaultStream::Fails() {
    if (threshold_ == 0)
        return false;
    // The second test catches a draw of UINT64_MAX, which isn't below the threshold, so
    // probability 1 has no exception.
    return NextDraw(state_) < threshold_ || threshold_ == UINT64_MAX;
}

std::optional<double> FaultPlan::ParseProbability(const ProfileNode& section,
                                                  const std::string& key) {
    if (!section.Has(key)) {
        section.Number(key, 0.0);  // marks the key read
        return std::nullopt;
    }
    double p = section.Number(key, 0.0);
    // Written as a negation so that NaN is refused too.
    if (!(p >= 0.0 && p <= 1.0))
        throw ProfileError(fmt::format("{}: a probability between 0 and 1", section.Describe(key)));
    return p;
}

void FaultPlan::Configure(const ProfileNode& section) {
    seed_ = section.Unsigned("seed", 1);
    probability_ = ParseProbability(section, "probability").value_or(0.0);
    powerLossAtWrite_ = section.Unsigned("power_loss_at_write", 0);
    ProfileNode devices = section.Child("devices");
    for (const std::string& name : devices.Keys()) {
        ProfileNode entry = devices.Child(name);
        bool known = false;
        for (const DeviceEntry& entry : BoardDevices()) known |= entry.section == name;
        if (!known)
            throw ProfileError(fmt::format("{}: no such device", devices.Describe(name)));
        Override o;
        o.probability = ParseProbability(entry, "probability");
        // Set only when present, so an explicit 0 still overrides the common seed.
        if (entry.Has("seed"))
            o.seed = entry.Unsigned("seed", 0);
        devices_[name] = o;
    }
}

FaultStream FaultPlan::Stream(const std::string& name) const {
    Override chosen;
    if (auto it = devices_.find(name); it != devices_.end())
        chosen = it->second;
    // The name hash gives devices with equal seeds different starting states; each call returns a
    // stream at its beginning.
    return FaultStream(chosen.seed.value_or(seed_) ^ NameHash(name),
                       chosen.probability.value_or(probability_));
}

}  // namespace board
