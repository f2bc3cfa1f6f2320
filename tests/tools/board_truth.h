// What the board holds, decoded into the values the items give: read from the board's own
// state (`boardsim inspect --json`) with the register layouts and field positions of the
// hardware, never with the item library's code. The item fault soak compares every answer a
// faulted run gave with it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace testing_support {

// One item's true value: the index the item answers (nothing where it counts from a minimum
// the processor decides) and, for items in units, the physical value in the unit's base (mV,
// kHz, mA, W, ratio x) and the item's resolution there.
struct TrueValue {
    std::optional<int64_t> index;
    std::optional<double> physical;
    double resolution = 0;
};

// Item id ("0x030E0016") -> true value, for every item the board state decides.
std::map<std::string, TrueValue> BoardTruth(const nlohmann::json& inspect);

// A CPU internal voltage as the overclocking mailbox holds it, in millivolts as tunelink
// shows it: mode ("adaptive" or "override"; empty for a V/F point, which has only an offset),
// target (0: auto) and offset.
struct TrueVoltage {
    std::string mode;
    int64_t targetMv = 0;
    int64_t offsetMv = 0;
};

// "0x030D0012" ... for the four domain items, "0x03060042@S" for V/F point index S.
std::map<std::string, TrueVoltage> VoltageTruth(const nlohmann::json& inspect);

// The value of a text the tools print ("1.105V (index 61)", "100.00MHz", "57x", "2.00A",
// "-50mV", "253W") in the unit's base (mV, kHz, x, mA, W); nothing for a text in no unit.
std::optional<double> PhysicalOfText(const std::string& text);

}  // namespace testing_support
