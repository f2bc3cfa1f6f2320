// One truth per reading: what an item's get gave, as every view (list, get, sensors, fans,
// the web page) shows it. A get that failed, a sensor the firmware marks absent (descriptor
// flag 0x40000000) and a temperature that reports no sensor (-300.0 degrees) give no value:
// "N/A" in a table, null in JSON. A sensor's limits are those the hardware's alarm uses: for
// a fan speed its low-speed limit (the descriptor's minimum, from the firmware's fan
// settings; the descriptor's lower word is the low end of its display scale), for the
// others the descriptor's lower and upper words.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "item_view.h"

namespace tools {

// The kinds of sensor of group 0x06, told apart by the id's type byte.
struct SensorKind {
    uint32_t type;
    const char* title;
    const char* name;  // in JSON
    const char* unit;
    double perUnit;  // item value per unit
    int decimals;
};
const SensorKind* KindOfSensor(uint32_t id);
// The kinds in the order the sensor table shows them.
std::span<const SensorKind> SensorKinds();

// The value the item gave, or nothing (see above).
std::optional<int32_t> ReadingOf(const ItemView& item, const orkex::Status& status);

// The view of a get: "N/A" for no value, else the value as users read it.
std::string ReadingText(const ItemView& item, const orkex::Status& status);
// {"result", "value", "text"}, value and text null for no value.
nlohmann::ordered_json ReadingJson(const ItemView& item, const orkex::Status& status);

// A sensor's alarm limits, in the item's own numbers (tenths of a degree, RPM, mV).
struct SensorLimits {
    int32_t lower;
    int32_t upper;
};
SensorLimits LimitsOfSensor(const ItemView& item);
// Whether a reading lies outside the limits.
bool InAlarm(const ItemView& item, int32_t reading);

}  // namespace tools
