// `tunelink sensors`: the hardware monitor's readings (the items of group 0x06) as one table
// grouped by kind, with units and the descriptor's limits. A temperature that reports the
// invalid-sensor value, a sensor the firmware marks absent and a reading the item could not
// take (the ACPI global lock was not obtained) show "N/A" (null in JSON), never a number.
//
// --watch SECONDS samples again and again: on a terminal the table is redrawn in place with
// each sensor's minimum and maximum since the start; off a terminal every sample is printed
// as plain lines. --json prints one JSON document per sample (one line each while watching).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "command.h"
#include "os/os.h"
#include "platform.h"
#include "reading.h"
#include "sensors.h"

namespace tools {
namespace {

struct SensorOptions {
    double watchSeconds = 0;  // 0: one sample
    int count = 0;            // samples while watching; 0: until interrupted
};

constexpr double kMaxWatchSeconds = 3600;

}  // namespace

std::optional<double> Reading(const Sensor& sensor, const orkex::Status& status) {
    const std::optional<int32_t> raw = ReadingOf(sensor.item, status);
    return raw ? std::optional<double>(*raw / sensor.kind->perUnit) : std::nullopt;
}

namespace {

std::string Number(const SensorKind& kind, std::optional<double> value) {
    return value ? fmt::format("{:.{}f}", *value, kind.decimals) : "N/A";
}

std::string Limits(const Sensor& s) {
    const SensorLimits limits = LimitsOfSensor(s.item);
    return fmt::format("{} .. {} {}", Number(*s.kind, limits.lower / s.kind->perUnit),
                       Number(*s.kind, limits.upper / s.kind->perUnit), s.kind->unit);
}

// Whether a reading in the kind's unit lies outside the sensor's limits.
bool Alarm(const Sensor& s, const std::optional<double>& reading) {
    return reading &&
           InAlarm(s.item, static_cast<int32_t>(std::lround(*reading * s.kind->perUnit)));
}

}  // namespace

std::vector<Sensor> FindSensors() {
    std::vector<Sensor> sensors;
    for (const SensorKind& kind : SensorKinds()) {
        for (ItemView& item : RegisteredItems()) {
            if (KindOfSensor(item.descriptor.id) == &kind)
                sensors.push_back({item, &kind, {}, {}});
        }
    }
    return sensors;
}

nlohmann::ordered_json SampleJson(const std::vector<Sensor>& sensors,
                                  const std::vector<std::optional<double>>& readings, int sample,
                                  double seconds) {
    nlohmann::ordered_json doc;
    doc["sample"] = sample;
    doc["seconds"] = seconds;
    auto list = nlohmann::ordered_json::array();
    for (size_t i = 0; i < sensors.size(); ++i) {
        const Sensor& s = sensors[i];
        nlohmann::ordered_json j;
        j["id"] = fmt::format("0x{:08X}", s.item.descriptor.id);
        j["name"] = s.item.Name();
        j["kind"] = s.kind->name;
        j["unit"] = s.kind->unit;
        const SensorLimits limits = LimitsOfSensor(s.item);
        j["value"] = readings[i] ? nlohmann::ordered_json(*readings[i]) : nullptr;
        j["lower"] = limits.lower / s.kind->perUnit;
        j["upper"] = limits.upper / s.kind->perUnit;
        j["alarm"] = Alarm(s, readings[i]);
        if (s.minimum) {
            j["min"] = *s.minimum;
            j["max"] = *s.maximum;
        }
        list.push_back(std::move(j));
    }
    doc["sensors"] = std::move(list);
    return doc;
}

namespace {

// The table, one section per kind.
std::string SampleTable(const std::vector<Sensor>& sensors,
                        const std::vector<std::optional<double>>& readings, bool withRange) {
    std::string out;
    const SensorKind* section = nullptr;
    for (size_t i = 0; i < sensors.size(); ++i) {
        const Sensor& s = sensors[i];
        if (s.kind != section) {
            section = s.kind;
            out += fmt::format("{}{} ({})\n", out.empty() ? "" : "\n", s.kind->title, s.kind->unit);
        }
        out += fmt::format("  {:<28} {:>9} {:<5}", s.item.Name(), Number(*s.kind, readings[i]),
                           Alarm(s, readings[i]) ? "ALARM" : "");
        if (withRange) {
            out += fmt::format("   min {:>9}  max {:>9}", Number(*s.kind, s.minimum),
                               Number(*s.kind, s.maximum));
        }
        out += fmt::format("   limits {}\n", Limits(s));
    }
    return out;
}

int CommandSensors(const SensorOptions& o, bool json) {
    std::vector<Sensor> sensors = FindSensors();
    if (sensors.empty())
        throw UsageError("the item library registered no sensor");
    const bool watching = o.watchSeconds > 0;
    const bool terminal = platform::IsTerminal(stdout);
    const uint32_t intervalMs = static_cast<uint32_t>(std::lround(o.watchSeconds * 1000));
    const uint32_t startTick = os::GetTickCount();
    const auto wallStart = std::chrono::steady_clock::now();
    uint32_t due = startTick;
    for (int sample = 1;; ++sample) {
        std::vector<std::optional<double>> readings;
        for (Sensor& s : sensors) {
            const std::optional<double> r = Reading(s, s.item.Get());
            if (r) {
                s.minimum = std::min(s.minimum.value_or(*r), *r);
                s.maximum = std::max(s.maximum.value_or(*r), *r);
            }
            readings.push_back(r);
        }
        const double seconds = (os::GetTickCount() - startTick) / 1000.0;
        if (json) {
            const auto doc = SampleJson(sensors, readings, sample, seconds);
            fmt::print("{}\n", watching ? doc.dump() : doc.dump(2));
        } else if (!watching) {
            fmt::print("{}", SampleTable(sensors, readings, false));
        } else if (terminal) {
            // Home the cursor and clear the screen, then draw the table again.
            fmt::print("\x1b[H\x1b[2Jsample {} at {:.1f} s (every {} s, Ctrl-C ends)\n\n{}", sample,
                       seconds, o.watchSeconds, SampleTable(sensors, readings, true));
        } else {
            fmt::print("sample {} at {:.1f} s\n{}\n", sample, seconds,
                       SampleTable(sensors, readings, true));
        }
        std::fflush(stdout);
        if (!watching || (o.count > 0 && sample >= o.count))
            return kExitOk;
        // The next sample is due one interval after this one was, however long the readings
        // took: the board's own time moves on to it, and a person watching waits for it too.
        // Readings that outlast the interval are followed at once, and the deadlines count
        // on from there.
        due += intervalMs;
        if (const int32_t wait = static_cast<int32_t>(due - os::GetTickCount()); wait > 0)
            os::Sleep(static_cast<uint32_t>(wait));
        else
            due -= static_cast<uint32_t>(wait);
        if (terminal)
            std::this_thread::sleep_until(wallStart + std::chrono::milliseconds(due - startTick));
    }
}

}  // namespace

Command AddSensorsCommand(CLI::App& app, CommonOptions& options) {
    auto sensors = std::make_shared<SensorOptions>();
    CLI::App* sub = AddSubcommand(app, options, "sensors",
                                  "Temperatures, fan speeds and voltages of the hardware monitor");
    sub->add_option("--watch", sensors->watchSeconds,
                    "Sample every SECONDS, with minimum and maximum since the start")
        ->check(CLI::Range(0.001, kMaxWatchSeconds));
    sub->add_option("--count", sensors->count,
                    "Samples to take while watching (default: until "
                    "interrupted)")
        ->check(CLI::Range(1, 1000000));
    return {sub, [sensors, &options] { return CommandSensors(*sensors, options.json); }};
}

}  // namespace tools
