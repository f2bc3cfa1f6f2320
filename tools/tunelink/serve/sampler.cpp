/*
 * Takes the periodic sample and hands it to readers on other threads. Sample reads the sensors and
 * the energy counter, adds a row to the history, then replaces the latest snapshot under the mutex
 * and wakes the waiters. The sensor list, the previous counter and the clocks are used without the
 * lock, so Sample needs one caller at a time; the mutex guards only the snapshot and the stop
 * flag. Rows, series and alarms are matched by position alone.
 */
#include "sampler.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "os/os.h"

namespace tools::serve {
namespace {

constexpr double kHistorySeconds = 3600;
constexpr size_t kPowerSamplesKept = 60;

double UnixSeconds() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() / 1e6;
}

// The order is a contract: Sample appends power, PL1 and PL2 after the sensors in this same order,
// and sensor i is series i.
std::vector<SeriesInfo> SeriesOf(const std::vector<Sensor>& sensors) {
    std::vector<SeriesInfo> series;
    for (const Sensor& s : sensors) {
        series.push_back({fmt::format("0x{:08X}", s.item.descriptor.id), s.item.Name(),
                          s.kind->name, s.kind->unit});
    }
    series.push_back({"package_power", "Package power", "power", "W"});
    series.push_back({"pl1", "PL1", "power", "W"});
    series.push_back({"pl2", "PL2", "power", "W"});
    return series;
}

}  // namespace

Sampler::Sampler(std::chrono::milliseconds interval)
    : sensors_(FindSensors()), startTick_(os::GetTickCount()) {
    // An interval of 1000 ms gives 3600 entries, 7000 ms gives 514.3, rounded up to 515. The lower
    // bound of 1 ms avoids a division by zero.
    const auto perHour =
        static_cast<size_t>(std::ceil(kHistorySeconds * 1000 / std::max<long long>(interval.count(), 1)));
    history_ = std::make_unique<SeriesHistory>(SeriesOf(sensors_), std::max<size_t>(perHour, 2));
}

void Sampler::Sample() {
    const auto started = std::chrono::steady_clock::now();
    // The board's own clock moves on as the wall clock did since the last sample, so the
    // energy counter counts the time that really passed.
    if (energy_) {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(started - wall_).count();
        // The clamp keeps the cast in range and limits one step to a minute: a gap of 90 s is
        // passed on as 60000.
        os::Sleep(static_cast<uint32_t>(std::clamp<long long>(elapsed, 0, 60'000)));
    }
    std::vector<std::optional<double>> readings;
    std::vector<SensorReading> list;
    for (Sensor& s : sensors_) {
        const orkex::Status status = s.item.Get();
        const std::optional<double> r = Reading(s, status);
        if (r) {
            // The first reading sets both extremes; an absent one leaves them as they are.
            s.minimum = std::min(s.minimum.value_or(*r), *r);
            s.maximum = std::max(s.maximum.value_or(*r), *r);
        }
        readings.push_back(r);
        // The status already fetched is used again, so the value and its alarm come from the same
        // read.
        const std::optional<int32_t> raw = ReadingOf(s.item, status);
        list.push_back({s.item.Name(), s.kind->name, r, raw && InAlarm(s.item, *raw)});
    }
    // A register read the processor refused leaves this sample without power, and the next
    // one counts from its own reading.
    const std::optional<PackagePowerLimits> limits = ReadPackagePowerLimits();
    const std::optional<uint32_t> energy = ReadPackageEnergy();
    const uint32_t tick = os::GetTickCount();
    std::optional<PowerSample> power;
    if (energy_ && energy && limits) {
        PowerSample p{};
        // At least 1 ms, so that two samples within one tick do not divide by zero.
        p.seconds = std::max<uint32_t>(tick - tick_, 1) / 1000.0;
        // Unsigned subtraction stays right when the counter wraps once: from 0xFFFFFFF0 to 0x10 is
        // 32 counts.
        p.counts = *energy - *energy_;
        p.watts = p.counts / limits->countsPerJoule / p.seconds;
        power = p;
    }
    energy_ = energy;
    tick_ = tick;
    // The start, not the end, is kept, so the time this sample takes counts towards the next step.
    wall_ = started;

    const double now = UnixSeconds();
    std::vector<std::optional<double>> values = readings;
    values.push_back(power ? std::optional<double>(power->watts) : std::nullopt);
    values.push_back(limits ? std::optional<double>(limits->pl1) : std::nullopt);
    values.push_back(limits ? std::optional<double>(limits->pl2) : std::nullopt);
    // Added before the snapshot is published, so a reader woken by this sample already finds it in
    // the history.
    history_->Add(now, values);

    nlohmann::ordered_json event;
    event["time"] = now;
    nlohmann::ordered_json byKey = nlohmann::ordered_json::object();
    for (size_t i = 0; i < values.size(); ++i) {
        const std::string& key = history_->Series()[i].key;
        // An absent value becomes null, so each event carries the same keys.
        byKey[key] = values[i] ? nlohmann::ordered_json(*values[i]) : nlohmann::ordered_json();
    }
    event["values"] = std::move(byKey);
    nlohmann::ordered_json alarms = nlohmann::ordered_json::array();
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].alarm)
            alarms.push_back(history_->Series()[i].key);
    }
    event["alarms"] = std::move(alarms);

    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    {
        // The board reads are over by now, so readers never wait on the hardware for this lock.
        std::lock_guard lock(mutex_);
        const uint64_t sequence = latest_.sequence + 1;
        latest_.sensors = SampleJson(sensors_, readings, static_cast<int>(sequence),
                                     (tick - startTick_) / 1000.0);
        latest_.sequence = sequence;
        latest_.time = now;
        latest_.readings = std::move(list);
        if (limits)
            latest_.limits = *limits;
        if (power) {
            latest_.packageWatts = power->watts;
            latest_.powerSamples.push_back(*power);
            if (latest_.powerSamples.size() > kPowerSamplesKept)
                latest_.powerSamples.pop_front();
        }
        latest_.sampleSeconds = took;
        event["sample_seconds"] = took;
        // Without an indent the dump is a single line, which the stream's data field needs.
        latest_.event = event.dump();
    }
    changed_.notify_all();
}

Snapshot Sampler::Latest() const {
    std::lock_guard lock(mutex_);
    return latest_;
}

// After a timeout or a stop the result may be no newer than `sequence`, so the caller compares. A
// slow caller gets just the newest sample, not those in between.
Snapshot Sampler::WaitNewer(uint64_t sequence, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return stopped_ || latest_.sequence > sequence; });
    return latest_;
}

void Sampler::WakeAll() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so a waiter between its check and its sleep cannot miss the wake.
        stopped_ = true;
    }
    changed_.notify_all();
}

}  // namespace tools::serve
