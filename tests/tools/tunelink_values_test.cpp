// Values as users write them, to status values through the descriptor, and back to text.
#include <gtest/gtest.h>

#include "item_kinds.h"
#include "values.h"

namespace {

using namespace tools;

// Checks the conversion between written values and the 32-bit numbers items hold, calling the
// conversion functions directly instead of starting the tool. Three builders make the value
// spaces, and the constants built from them are shared by the tests, so changing one shifts
// expected numbers in several tables. In a range the number is an index counted from the minimum,
// in a reading it is the quantity itself scaled by a power of ten, and in an option list it is the
// name's position. Parsing and printing are tested separately, often on the same pairs, such as
// 117 and -50mV.
ValueSpace Range(Quantity q, int32_t minimum, int32_t step, int32_t count, int exponent = 0) {
    ValueSpace s;
    s.quantity = q;
    s.minimum = minimum;
    s.step = step;
    s.count = count;
    s.exponent = exponent;
    return s;
}

// A reading is not an index, so minimum, step and count keep their defaults and only the exponent
// scales the number.
ValueSpace Reading(Quantity q, int exponent) {
    ValueSpace s;
    s.quantity = q;
    s.form = ValueForm::Reading;
    s.exponent = exponent;
    return s;
}

ValueSpace Options(std::vector<std::optional<std::string>> names) {
    ValueSpace s;
    // Has to come before the move below, which may leave names empty. Unnamed entries are counted
    // too, so the indexes after them do not shift.
    s.count = static_cast<int32_t>(names.size());
    s.options = std::move(names);
    return s;
}

const ValueSpace kRatio = Range(Quantity::Ratio, 8, 1, 76);
const ValueSpace kBclk = Range(Quantity::Frequency, 40000, 10, 49801);  // kHz
// Hundredths of a millivolt (scale byte 0xFE): 1000 mV + index * 6.25 mV.
const ValueSpace kDac = Range(Quantity::Voltage, 100000, 625, 161, -2);
// Hundredths of a millivolt up to exactly 1000 mV: the range reaches the volt.
const ValueSpace kToOneVolt = Range(Quantity::Voltage, 0, 625, 161, -2);
const ValueSpace kOffset = Range(Quantity::Voltage, -635, 5, 255);  // mV
const ValueSpace kRail = Range(Quantity::Voltage, 800, 5, 145);     // mV
const ValueSpace kWatts = Range(Quantity::Power, 0, 1, 4096);
const ValueSpace kTemperature = Reading(Quantity::Temperature, -1);
const ValueSpace kFan = Reading(Quantity::FanSpeed, 0);
const ValueSpace kAi =
    Options({"Auto", "Manual", std::nullopt, "Profile", std::nullopt, "Memory EPP"});
const ValueSpace kPlain = Range(Quantity::None, 0, 1, 2);

struct ParseCase {
    const char* text;
    const ValueSpace* space;
    bool ok;
    // Compared only when ok is true; the refused cases hold 0 as a filler.
    int32_t value;
    // Looked for in the error of a refused case only.
    const char* mustSay = "";
};

TEST(TunelinkValues, ParseAndConvert) {
    const ParseCase cases[] = {
        // ratios
        {"55x", &kRatio, true, 47},
        {"8x", &kRatio, true, 0},
        {"83X", &kRatio, true, 75},
        {"84x", &kRatio, false, 0, "outside the range; allowed: 8x to 83x in steps of 1x"},
        {"7x", &kRatio, false, 0, "outside"},
        {"55.5x", &kRatio, false, 0, "not a step"},
        {"55", &kRatio, true, 55},  // a plain index keeps working
        {"76", &kRatio, false, 0, "index 76 is outside 0 to 75"},
        {"-1", &kRatio, false, 0, "outside 0 to 75"},
        {"55V", &kRatio, false, 0, "takes a value in x"},
        {"1.5", &kRatio, false, 0, "whole number; give a unit (x)"},
        // kHz items written in MHz, kHz or GHz
        {"100.00MHz", &kBclk, true, 6000},
        {"100000kHz", &kBclk, true, 6000},
        {"0.1GHz", &kBclk, true, 6000},
        {"538MHz", &kBclk, true, 49800},
        {"538.01MHz", &kBclk, false, 0, "allowed: 40.00MHz to 538.00MHz in steps of 10kHz"},
        {"100.005MHz", &kBclk, false, 0, "not a step"},
        {"30 MHz", &kBclk, false, 0, "outside"},
        // a scale byte of 0xFE: hundredths of a millivolt
        {"1.25V", &kDac, true, 40},
        {"1250mV", &kDac, true, 40},
        {"1.00625V", &kDac, true, 1},
        {"2V", &kDac, true, 160},
        {"1.003V", &kDac, false, 0, "allowed: 1.00V to 2.00V in steps of 6.25mV"},
        {"0.99V", &kDac, false, 0, "outside"},
        {"2.00625V", &kDac, false, 0, "outside"},
        // negative offsets
        {"-50mV", &kOffset, true, 117},
        {"-0.05V", &kOffset, true, 117},
        {"0mV", &kOffset, true, 127},
        {"-635mV", &kOffset, true, 0},
        {"635mV", &kOffset, true, 254},
        {"640mV", &kOffset, false, 0, "allowed: -635mV to 635mV in steps of 5mV"},
        {"-51mV", &kOffset, false, 0, "not a step"},
        {"0.8V", &kRail, true, 0},
        {"1.52V", &kRail, true, 144},
        {"1.525V", &kRail, false, 0, "allowed: 0.80V to 1.52V in steps of 5mV (indexes 0 to 144)"},
        // watts
        {"200W", &kWatts, true, 200},
        {"200.5W", &kWatts, false, 0, "not a step"},
        {"4096W", &kWatts, false, 0, "outside"},
        {"-1W", &kWatts, false, 0, "outside"},
        {"99999999999999W", &kWatts, false, 0, ""},
        // readings in their units
        {"45.5C", &kTemperature, true, 455},
        {"45.5\u00B0C", &kTemperature, true, 455},
        {"45.55C", &kTemperature, false, 0, "not a step"},
        {"1200RPM", &kFan, true, 1200},
        {"1200 rpm", &kFan, true, 1200},
        // options by name or index; unnamed entries are valid indexes
        {"Manual", &kAi, true, 1},
        {"memory epp", &kAi, true, 5},
        {"3", &kAi, true, 3},
        // An index the table gives no name is no option.
        {"4", &kAi, false, 0, "index 4 names no option of the item; allowed: 0=Auto, 1=Manual"},
        {"6", &kAi, false, 0, "allowed: 0=Auto, 1=Manual, 3=Profile, 5=Memory EPP"},
        {"0x101", &kAi, false, 0, "index 257 is outside 0 to 5"},
        {"Turbo", &kAi, false, 0, "not an option of the item"},
        {"5x", &kAi, false, 0, "takes an index or an option name without a unit"},
        // no unit at all
        {"1", &kPlain, true, 1},
        {"2", &kPlain, false, 0, "outside 0 to 1"},
        {"1V", &kPlain, false, 0, "without a unit"},
        {"five", &kPlain, false, 0, "not a number"},
        {"+1", &kPlain, false, 0, "not a number"},
        {"0x100000000", &kPlain, false, 0, "does not fit in 32 bits"},
    };
    for (const ParseCase& c : cases) {
        const ParsedValue parsed = ParseValue(c.text, *c.space);
        EXPECT_EQ(parsed.ok, c.ok) << c.text << ": " << parsed.error;
        if (c.ok) {
            EXPECT_EQ(parsed.value, c.value) << c.text;
        } else {
            EXPECT_NE(parsed.error.find(c.mustSay), std::string::npos)
                << c.text << ": " << parsed.error;
        }
    }
}

TEST(TunelinkValues, IndexUncheckedOnlyWhenAsked) {
    // kAi has six entries, so 257 gets through only because the check is off. The same text is
    // refused in the table above.
    EXPECT_EQ(ParseValue("0x101", kAi, false).value, 257);
    EXPECT_EQ(ParseValue("-2147483648", kPlain, false).value, INT32_MIN);
    // Hexadecimal is taken as a 32-bit pattern, so all bits set is -1.
    EXPECT_EQ(ParseValue("0xFFFFFFFF", kPlain, false).value, -1);
    // A value with a unit has no index off the range, checked or not.
    EXPECT_FALSE(ParseValue("84x", kRatio, false).ok);
}

TEST(TunelinkValues, ShownInTheItemsUnit) {
    struct Case {
        const ValueSpace* space;
        int32_t value;
        const char* text;
    } cases[] = {
        {&kRatio, 47, "55x"},          {&kBclk, 6000, "100.00MHz"},
        {&kBclk, 6001, "100.01MHz"},   {&kDac, 40, "1.25V"},
        {&kDac, 1, "1.00625V"},        {&kOffset, 117, "-50mV"},
        {&kOffset, 127, "0mV"},        {&kRail, 0, "0.80V"},
        {&kWatts, 200, "200W"},        {&kTemperature, 455, "45.5\u00B0C"},
        {&kTemperature, -3000, "N/A"}, {&kTemperature, -55, "-5.5\u00B0C"},
        {&kFan, 1200, "1200 RPM"},     {&kPlain, 1, ""},
        {&kToOneVolt, 160, "1.00V"},   {&kToOneVolt, 80, "0.50V"},
    };
    for (const Case& c : cases) EXPECT_EQ(PhysicalText(*c.space, c.value), c.text) << c.text;
}

TEST(TunelinkValues, AllowedRanges) {
    // The top comes from the last index and not from the count: 100000 + 160 * 625 = 200000
    // hundredths of a millivolt, or 2.00V.
    EXPECT_EQ(AllowedText(kDac), "1.00V to 2.00V in steps of 6.25mV (indexes 0 to 160)");
    EXPECT_EQ(AllowedText(kBclk), "40.00MHz to 538.00MHz in steps of 10kHz (indexes 0 to 49800)");
    // Index 4 is missing here although ParseValue accepts it, because only named entries are
    // listed.
    EXPECT_EQ(AllowedText(kAi), "0=Auto, 1=Manual, 3=Profile, 5=Memory EPP");
    EXPECT_EQ(AllowedText(kPlain), "0 to 1");
    EXPECT_EQ(AllowedText(kFan), "");
}

TEST(TunelinkValues, ToolTableGivesUnitsAndEffects) {
    struct Case {
        uint32_t id;
        Quantity quantity;
        Effect effect;
    } cases[] = {
        {0x03010011, Quantity::Frequency, Effect::Now},    // BCLK
        {0x03060013, Quantity::Ratio, Effect::NowOrBoot},  // performance core ratio
        {0x030600F9, Quantity::Ratio, Effect::ReadOnly},   // default ratio
        {0x03020032, Quantity::Voltage, Effect::Now},      // board rail
        {0x030E0016, Quantity::Voltage, Effect::Now},      // DRAM VDD
        {0x030E0020, Quantity::Frequency, Effect::Now},    // PMIC switching frequency
        {0x030E001A, Quantity::None, Effect::Selection},   // pmic select
        {0x04070010, Quantity::None, Effect::NextBoot},    // stored fan setting
        {0x04060018, Quantity::None, Effect::Now},         // fan PWM-DC
        {0x06030012, Quantity::Temperature, Effect::ReadOnly},
        {0x06040013, Quantity::FanSpeed, Effect::ReadOnly},
        {0x0B060081, Quantity::Power, Effect::Now},      // PPT Limit[W]
        {0x0B070064, Quantity::None, Effect::NextBoot},  // Native ASPM
        {0x10080003, Quantity::None, Effect::NextBoot},  // Fast Boot
        {0x040600A0, Quantity::None, Effect::ReadOnly},  // a group header
        {0x00060001, Quantity::None, Effect::Unknown},
    };
    for (const Case& c : cases) {
        const ItemKind kind = KindOf(c.id);
        // std::hex makes a failure print the id in the digits used in the table.
        EXPECT_EQ(kind.quantity, c.quantity) << std::hex << c.id;
        EXPECT_EQ(kind.effect, c.effect) << std::hex << c.id;
    }
    // The second argument holds the operation bits. An item with effect Now counts as a live
    // change even with no bit set, NowOrBoot does so with 0x2 but not with 0x1, and NextBoot does
    // not even with both.
    EXPECT_TRUE(ChangesHardwareNow(Effect::Now, 0));
    EXPECT_TRUE(ChangesHardwareNow(Effect::NowOrBoot, 0x2));
    EXPECT_FALSE(ChangesHardwareNow(Effect::NowOrBoot, 0x1));
    EXPECT_FALSE(ChangesHardwareNow(Effect::NextBoot, 0x3));
}

}  // namespace
