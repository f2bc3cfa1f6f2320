// The hardware monitor's sensors (the items of group 0x06) as `tunelink sensors` reads them:
// one reading per sensor in its unit, or none, with the minimum and maximum since the start.
// `tunelink serve` samples the same sensors into the same document.
#pragma once

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "item_view.h"
#include "reading.h"

namespace tools {

struct Sensor {
    ItemView item;
    const SensorKind* kind;
    std::optional<double> minimum, maximum;  // since the start
};

// Every registered sensor, grouped by kind.
std::vector<Sensor> FindSensors();

// The reading in the kind's unit, or nothing when the sensor gave none.
std::optional<double> Reading(const Sensor& sensor, const orkex::Status& status);

// One sample: each sensor's reading (null when none), its alarm limits and whether it lies
// outside them ("alarm"), with minimum and maximum.
nlohmann::ordered_json SampleJson(const std::vector<Sensor>& sensors,
                                  const std::vector<std::optional<double>>& readings, int sample,
                                  double seconds);

}  // namespace tools
