// Item values as users write and read them: an index, an option name, or a physical value
// with its unit ("55x", "1.25V", "-50mV", "100.00MHz", "200W", "45.5°C", "1200 RPM"),
// converted through the descriptor (physical = minimum + index * step).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tools {

// What an item's value measures, and so which units it is written in.
enum class Quantity : uint8_t {
    None,         // a bare index or count
    Ratio,        // multiplier: "55x"
    Voltage,      // base unit mV: "1.25V", "-50mV"
    Frequency,    // base unit kHz: "100.00MHz", "250kHz"
    Current,      // base unit mA: "1.5A", "125mA"
    Power,        // base unit W: "200W"
    Temperature,  // base unit °C: "45.5°C", "45.5C"
    FanSpeed,     // base unit RPM: "1200RPM"
};

// How the status value stands for the physical value.
enum class ValueForm : uint8_t {
    Index,    // physical = minimum + value * step (ranges, ratios, voltages)
    Reading,  // physical = value (sensors)
};

// An item's value space: the descriptor's words that give values their meaning, and the
// tool's knowledge of the unit. A value in the base unit is physical * 10^exponent.
struct ValueSpace {
    Quantity quantity = Quantity::None;
    ValueForm form = ValueForm::Index;
    int exponent = 0;
    int32_t minimum = 0;  // the low 24 bits of the descriptor's minimum word, sign-extended
    int32_t step = 0;
    int32_t count = 0;
    std::vector<std::optional<std::string>> options;  // by index; empty without a table
    uint32_t fieldBytes = 0;  // an unsigned field of this many bytes holds the value; 0: unknown
};

// The status value for what the user wrote, or the one-line reason it is refused (a value
// off range or off step names the allowed range). An index is checked against the count or
// the option table unless `checkIndex` is false; a physical value always is, since off the
// range it stands for no index.
struct ParsedValue {
    bool ok = false;
    int32_t value = 0;
    std::string error;
};
ParsedValue ParseValue(const std::string& text, const ValueSpace& space, bool checkIndex = true);

// A value written with one of the quantity's units ("1.20V", "-50mV") in whole base units
// (1200, -50); refused when it has no unit, another unit, or a fraction of the base unit.
struct ParsedQuantity {
    bool ok = false;
    int64_t value = 0;
    std::string error;
};
ParsedQuantity ParseInBaseUnits(const std::string& text, Quantity quantity);

// The value in the item's unit ("100.00MHz", "55x", "-50mV"); empty when the item has none.
std::string PhysicalText(const ValueSpace& space, int32_t value);

// What a set may give, for messages and listings: "0.80V to 1.52V in steps of 5mV",
// "0=Disabled, 1=Auto", "0 to 75"; empty when the descriptor gives no range.
std::string AllowedText(const ValueSpace& space);

// Unit symbols a value of `quantity` may be written in, first the one values are shown in.
std::vector<std::string> UnitsOf(Quantity quantity);

}  // namespace tools
