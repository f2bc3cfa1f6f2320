// The board's one seeded fault plan. Every device that fails at random draws from it, so a
// test or a user sets random failures the same way for the whole board, and a seed gives the
// same failures on every machine and in both widths:
//
//   "faults": { "seed": 7, "probability": 0.05,
//               "devices": { "flash_services": { "probability": 0.2 } } }
//
// Each device draws from a stream of its own (splitmix64 from the seed and the device's
// name), so a device that draws more or less often never shifts another device's failures.
// The per-device entry overrides the board's probability for that device; what a failed draw
// means (a flash request answering a device error, ...) is the device's own knob and is
// documented with the device.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "board/profile.h"

namespace board {

class FaultStream {
  public:
    FaultStream() = default;
    FaultStream(uint64_t seed, double probability);

    // One draw: true when this operation fails.
    bool Fails();
    double Probability() const { return probability_; }

  private:
    uint64_t state_ = 0;
    uint64_t threshold_ = 0;  // a draw below it fails; UINT64_MAX fails every draw
    double probability_ = 0.0;
};

class FaultPlan {
  public:
    struct Override {
        std::optional<double> probability;
        std::optional<uint64_t> seed;
    };

    // The "faults" section of the profile.
    void Configure(const ProfileNode& section);

    // A probability in [0, 1] at `key` of `section`, refused with the key named otherwise.
    static std::optional<double> ParseProbability(const ProfileNode& section,
                                                  const std::string& key);

    uint64_t Seed() const { return seed_; }
    double Probability() const { return probability_; }
    // "power_loss_at_write": N > 0 cuts the power at the N-th point of the atomic writes of
    // state files (WritePoint, three per file) that a tool run passes; 0 never.
    uint64_t PowerLossAtWrite() const { return powerLossAtWrite_; }

    // The stream of device `name`: its own probability and seed when the plan's "devices"
    // entry gives them, else the board's.
    FaultStream Stream(const std::string& name) const;

  private:
    uint64_t seed_ = 1;
    double probability_ = 0.0;
    uint64_t powerLossAtWrite_ = 0;
    std::map<std::string, Override> devices_;
};

}  // namespace board
