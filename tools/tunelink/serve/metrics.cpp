/*
 * Reads the numeric settings from the item library and writes them, together with the sampler's
 * snapshot, as metric text. The two halves are separate: ReadNumericSettings calls the items and
 * converts their indexes to physical values, while MetricsText works only on the values handed to
 * it. In MetricsText a family's header goes out first and its sample lines follow directly, since
 * the format wants the lines of one metric in one group.
 */
#include "metrics.h"

#include <cmath>

#include <fmt/format.h>

#include "item_view.h"

namespace tools::serve {
namespace {

constexpr uint32_t kFlagHostAuxiliary = 0x40000000;  // headers, selects, library flags

// The metric of each sensor kind: name, help text, and the kind as the sampler names it.
struct SensorMetric {
    // Compared with SensorReading::kind as text, so it must match the sampler's spelling; a
    // reading of a kind not in the table gets no value line.
    const char* kind;
    const char* name;
    const char* help;
};
constexpr SensorMetric kSensorMetrics[] = {
    {"temperature", "tunelink_temperature_celsius", "Temperature of a hardware monitor sensor."},
    {"fan", "tunelink_fan_speed_rpm", "Speed of a fan header."},
    {"voltage", "tunelink_voltage_volts", "Voltage of a hardware monitor sensor."},
};

// A label value with backslash, double quote and line feed escaped.
std::string LabelValue(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        // A raw line feed would end the sample line, so it becomes a backslash and an n.
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

// Gives the shortest decimal that reads back as the same double: 1.2 stays 1.2.
std::string Number(double value) {
    return fmt::format("{}", value);
}

void Family(std::string& out, const char* name, const char* help) {
    out += fmt::format("# HELP {} {}\n# TYPE {} gauge\n", name, help, name);
}

}  // namespace

std::vector<SettingValue> ReadNumericSettings() {
    std::vector<SettingValue> out;
    for (const ItemView& item : RegisteredItems()) {
        const auto& d = item.descriptor;
        const ItemKind kind = item.Kind();
        // What passes has an index as its value and a non-zero step, which the conversion below
        // relies on.
        if (d.name == 0 || d.options != 0 || (d.flags & kFlagHostAuxiliary) || d.count <= 0 ||
            d.step == 0 || kind.form != ValueForm::Index || kind.effect == Effect::Selection)
            continue;
        const orkex::Status status = item.Get();
        if (status.result != 1 && status.result != 0x21)
            continue;  // no reading: left out
        const ValueSpace space = item.Space();
        // The status holds an index, not the value: minimum 800, step 5 and index 40 give 1000.
        // Working in double keeps a large index times step from overflowing an integer.
        const double physical = static_cast<double>(space.minimum) +
                                static_cast<double>(status.value) * space.step;
        // The exponent scales by a power of ten: 1000 with exponent -3 becomes 1.
        out.push_back({fmt::format("0x{:08X}", d.id), item.Name(), UnitText(item),
                       physical * std::pow(10.0, space.exponent)});
    }
    return out;
}

std::string MetricsText(const Snapshot& latest, const std::vector<SettingValue>& settings) {
    std::string out;
    for (const SensorMetric& metric : kSensorMetrics) {
        Family(out, metric.name, metric.help);
        for (const SensorReading& r : latest.readings) {
            if (r.kind == metric.kind && r.value)
                out += fmt::format("{}{{sensor=\"{}\"}} {}\n", metric.name, LabelValue(r.name),
                                   Number(*r.value));
        }
    }
    Family(out, "tunelink_sensor_alarm",
           "1 when a sensor's reading lies outside its limits, else 0.");
    for (const SensorReading& r : latest.readings) {
        // A sensor without a reading gets no line, because a 0 would claim that it is within its
        // limits.
        if (r.value)
            out += fmt::format("tunelink_sensor_alarm{{sensor=\"{}\"}} {}\n", LabelValue(r.name),
                               r.alarm ? 1 : 0);
    }
    Family(out, "tunelink_package_power_watts",
           "Package power over the last sampling interval (RAPL energy counter).");
    if (latest.packageWatts)
        out += fmt::format("tunelink_package_power_watts {}\n", Number(*latest.packageWatts));
    // Before the first sample the limits are only their zero defaults, which would read as limits
    // of 0 W.
    if (latest.sequence != 0) {
        Family(out, "tunelink_power_limit_watts", "Package power limits PL1 and PL2 and the TDP.");
        out += fmt::format("tunelink_power_limit_watts{{limit=\"pl1\"}} {}\n",
                           Number(latest.limits.pl1));
        out += fmt::format("tunelink_power_limit_watts{{limit=\"pl2\"}} {}\n",
                           Number(latest.limits.pl2));
        out += fmt::format("tunelink_power_limit_watts{{limit=\"tdp\"}} {}\n",
                           Number(latest.limits.tdp));
    }
    Family(out, "tunelink_item_value",
           "Value of a numeric setting of the item library, in the unit of its unit label.");
    for (const SettingValue& s : settings) {
        // The id needs no escaping: ReadNumericSettings builds it from 0x and hex digits.
        out += fmt::format("tunelink_item_value{{id=\"{}\",name=\"{}\",unit=\"{}\"}} {}\n", s.id,
                           LabelValue(s.name), LabelValue(s.unit), Number(s.value));
    }
    if (latest.sequence != 0) {
        Family(out, "tunelink_sample_duration_seconds",
               "Time the last sample of every sensor and the package power took.");
        out += fmt::format("tunelink_sample_duration_seconds {}\n", Number(latest.sampleSeconds));
    }
    return out;
}

}  // namespace tools::serve
