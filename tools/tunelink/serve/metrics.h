// /metrics: the latest sample and the numeric settings in Prometheus' text exposition
// format (version 0.0.4). Every name carries its unit; a reading the board did not give is
// left out, never written as 0.
#pragma once

#include <string>
#include <vector>

#include "sampler.h"

namespace tools::serve {

// A numeric setting's value in its base unit ("mV", "kHz", "x", ...; "" without one).
struct SettingValue {
    std::string id;
    std::string name;
    std::string unit;
    double value;
};

// Reads every registered numeric setting (a range, not an option list, and not a sensor):
// on the board thread.
std::vector<SettingValue> ReadNumericSettings();

std::string MetricsText(const Snapshot& latest, const std::vector<SettingValue>& settings);

}  // namespace tools::serve
