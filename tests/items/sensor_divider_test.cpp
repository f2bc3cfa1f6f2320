// The voltage divider a sensor reads through: the millivolts at the pin scaled by
// (r1 + r2) / r2 less the offset, rounded half up as the firmware's readout rounds.
#include <gtest/gtest.h>

#include "monitor/sensors.h"

namespace {

TEST(SensorDivider, ScalesAndRoundsHalfUp) {
    struct Case {
        const char* what;
        items::SensorDivider divider;
        uint32_t millivolts;
        uint32_t expected;
    } cases[] = {
        {"no divider: the pin's value", {0, 0, 0}, 1234, 1234},
        {"doubling divider", {0, 1, 1}, 700, 1400},
        {"exact half rounds up", {0, 1, 2}, 1, 2},         // 3 / 2 = 1.5
        {"exact half rounds up (quarters)", {0, 1, 4}, 2, 3},  // 10 / 4 = 2.5
        {"a quarter rounds down", {0, 1, 4}, 1, 1},        // 5 / 4 = 1.25
        {"core divider, quotient exact", {0, 100, 909}, 909, 1009},
        {"core divider, small remainder", {0, 100, 909}, 900, 999},  // 999.01
        {"offset before the divider", {100, 1, 1}, 600, 1100},       // 2 * 600 - 100
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(items::ApplyDivider(c.divider, c.millivolts), c.expected);
    }
}

}  // namespace
