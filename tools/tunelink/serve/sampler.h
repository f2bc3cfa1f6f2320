// What `serve` samples at its interval, on the board thread: every sensor item and the
// package power (RAPL energy over the interval, with PL1 and PL2). Each sample goes into the
// history rings and becomes the latest snapshot that the API, the metrics and the live stream
// read without touching the board.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "power.h"
#include "sensors.h"
#include "series_history.h"

namespace tools::serve {

// One sensor's latest reading, as the metrics show it.
struct SensorReading {
    std::string name;
    std::string kind;  // "temperature", "fan", "voltage"
    std::optional<double> value;
    bool alarm = false;  // the reading lies outside the sensor's alarm limits (InAlarm)
};

struct Snapshot {
    uint64_t sequence = 0;  // 0: nothing sampled yet
    double time = 0;        // seconds since the Unix epoch
    nlohmann::ordered_json sensors;  // the document of `tunelink sensors --json`
    std::vector<SensorReading> readings;
    PackagePowerLimits limits{};
    std::optional<double> packageWatts;  // none before the second sample
    std::deque<PowerSample> powerSamples;  // the latest ones, newest last
    double sampleSeconds = 0;  // how long the last sample took
    std::string event;         // the sample as one line of JSON, for the live stream
};

class Sampler {
  public:
    // Finds the sensors (on the board thread, after the library is attached) and sizes the
    // history for an hour at `interval`.
    explicit Sampler(std::chrono::milliseconds interval);

    // Takes one sample (on the board thread).
    void Sample();

    const SeriesHistory& History() const { return *history_; }
    Snapshot Latest() const;
    // Waits until a sample newer than `sequence` is taken, or `timeout` passes; the latest.
    Snapshot WaitNewer(uint64_t sequence, std::chrono::milliseconds timeout) const;
    // Wakes every waiter for good (the server is stopping).
    void WakeAll();

  private:
    std::vector<Sensor> sensors_;
    const uint32_t startTick_;
    std::unique_ptr<SeriesHistory> history_;
    // The energy counter and both clocks at the previous sample.
    std::optional<uint32_t> energy_;
    uint32_t tick_ = 0;
    std::chrono::steady_clock::time_point wall_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Snapshot latest_;
    bool stopped_ = false;
};

}  // namespace tools::serve
