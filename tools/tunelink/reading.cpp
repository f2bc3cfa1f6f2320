/*
 * Turns an item's descriptor and the status of its get into what the views show. The id picks a
 * row of one constant table, and that row decides which no-value rules and which limits apply; an
 * id without a row is held to neither sensor rule. Text and JSON both go through ReadingOf, so
 * they agree on when there is no value.
 */
#include "reading.h"

#include "command.h"

namespace tools {
namespace {

constexpr uint32_t kMonitorGroup = 0x06;
constexpr uint32_t kTemperature = 0x03;
constexpr uint32_t kFanSpeed = 0x04;
constexpr int32_t kInvalidTemperature = -3000;  // -300.0 degrees: no sensor
constexpr uint32_t kFlagAbsent = 0x40000000;    // the firmware hides the sensor

// FindSensors matches rows by address, so callers need pointers into this one array, not copies. A
// temperature of 455 divided by 10 shows as 45.5.
constexpr SensorKind kSensorKinds[] = {
    {kTemperature, "Temperatures", "temperature", "°C", 10, 1},
    {kFanSpeed, "Fans", "fan", "RPM", 1, 0},
    {0x02, "Voltages", "voltage", "V", 1000, 3},
};

}  // namespace

std::span<const SensorKind> SensorKinds() {
    return kSensorKinds;
}

const SensorKind* KindOfSensor(uint32_t id) {
    if (id >> 24 != kMonitorGroup)
        return nullptr;
    for (const SensorKind& kind : kSensorKinds) {
        // The shift binds before the mask: 0x06030001 gives group 0x06 and type 0x03.
        if ((id >> 16 & 0xFF) == kind.type)
            return &kind;
    }
    return nullptr;
}

std::optional<int32_t> ReadingOf(const ItemView& item, const orkex::Status& status) {
    if (!Succeeded(status.result))
        return std::nullopt;
    const SensorKind* kind = KindOfSensor(item.descriptor.id);
    if (kind != nullptr) {
        if (item.descriptor.flags & kFlagAbsent)
            return std::nullopt;
        if (kind->type == kTemperature && status.value == kInvalidTemperature)
            return std::nullopt;
    }
    return status.value;
}

std::string ReadingText(const ItemView& item, const orkex::Status& status) {
    const std::optional<int32_t> value = ReadingOf(item, status);
    return value ? ValueText(item, *value) : "N/A";
}

nlohmann::ordered_json ReadingJson(const ItemView& item, const orkex::Status& status) {
    const std::optional<int32_t> value = ReadingOf(item, status);
    nlohmann::ordered_json j;
    j["result"] = status.result;
    j["value"] = value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
    j["text"] =
        value ? nlohmann::ordered_json(ValueText(item, *value)) : nlohmann::ordered_json(nullptr);
    return j;
}

SensorLimits LimitsOfSensor(const ItemView& item) {
    const auto& d = item.descriptor;
    const SensorKind* kind = KindOfSensor(d.id);
    if (kind != nullptr && kind->type == kFanSpeed)
        return {MinimumOf(d.minimum), d.upper};
    return {d.lower, d.upper};
}

// Both limits are inclusive: a reading equal to one is no alarm. Pass only a value ReadingOf gave,
// since the -3000 marker would be compared like a real temperature.
bool InAlarm(const ItemView& item, int32_t reading) {
    const SensorLimits limits = LimitsOfSensor(item);
    return reading < limits.lower || reading > limits.upper;
}

}  // namespace tools
