// tunelink with values in units, against a fixture item library that holds one item of each
// kind of value: what set accepts and refuses, the confirmation before a live change, the
// read-back it prints, and the units of get, describe and list.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "run_tool.h"

namespace {

using testing_support::RunTool;
using testing_support::ToolRun;

// Runs tunelink on a fixture item library, which the helper names in front of the arguments;
// FIXTURE_LIBRARY has to be a string literal, because it is joined to its neighbours at compile
// time. Most of the work is in tables that RunCases goes through, each case pairing a command line
// with its exit code and the text to expect. They go from accepted values through refused ones and
// the confirmation rule to the units and effects on display. The remaining checks parse JSON or
// pick single rows out of the list.
ToolRun Tunelink(const std::string& arguments) {
    return RunTool(TUNELINK_TOOL, "--library '" FIXTURE_LIBRARY "' " + arguments);
}

struct Case {
    const char* arguments;
    int exitCode;
    const char* mustSay;
    // Null when nothing is forbidden. The confirmation table uses it in two ways: a refused
    // command must not print its read-back, and a stored setting must not ask for -y.
    const char* mustNotSay = nullptr;
};

void RunCases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        const ToolRun run = Tunelink(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments << "\n" << run.out << run.err;
        // stdout and stderr are joined, stdout first. A text that ends in a line break also proves
        // that nothing follows it on that line.
        EXPECT_NE((run.out + run.err).find(c.mustSay), std::string::npos) << c.arguments << "\n"
                                                                          << run.out << run.err;
        if (c.mustNotSay) {
            EXPECT_EQ((run.out + run.err).find(c.mustNotSay), std::string::npos) << c.arguments;
        }
    }
}

TEST(TunelinkUnits, SetConvertsUnitsAndPrintsTheReadBack) {
    // A value with a unit is turned into an index counted from the item's minimum: 100.01MHz is
    // (100010 - 40000) / 10 = 6001 in kHz. A bare number is already an index, so 60 means 68x and
    // not 60x.
    RunCases({
        {"set 'Performance Core Ratio' 55x --store", 0, "55x (index 47)\n"},
        {"set 'Performance Core Ratio' 60 --store", 0, "68x (index 60)\n"},
        {"set 'BCLK Frequency' 100.01MHz --store -y", 0, "100.01MHz (index 6001)\n"},
        {"set 'Memory Controller Voltage' 1.25V --store -y", 0, "1.25V (index 40)\n"},
        {"set 'Actual VRM Core Voltage' -50mV --apply -y", 0, "-50mV (index 117)\n"},
        {"set 'PPT Limit[W]' 200W --apply -y", 0, "200W (index 200)\n"},
        {"set 'AI Overclocking' 'memory epp' --store", 0, "5 (Memory EPP)\n"},
        {"set 'Fast Boot' Auto --store", 0, "1 (Auto)\n"},
    });
}

TEST(TunelinkUnits, ValuesOffRangeOrStepAreRefusedWithTheAllowedRange) {
    // A value with a unit must lie in the range and on a step, and 100.005MHz falls halfway
    // between two 10kHz steps. A bare number is checked against the index range instead, so 0x101
    // is refused as index 257. The cases that would need confirming carry -y, so that the value is
    // the reason for the refusal.
    RunCases({
        {"set 'BCLK Frequency' 100.005MHz --store -y", 2,
         "not a step of the item; allowed: 40.00MHz to 538.00MHz in steps of 10kHz"},
        {"set 'Memory Controller Voltage' 2.5V --store -y", 2,
         "outside the range; allowed: 1.00V to 2.00V in steps of 6.25mV"},
        {"set 'Actual VRM Core Voltage' -51mV --apply -y", 2, "not a step"},
        {"set 'PPT Limit[W]' 5000W --apply -y", 2, "allowed: 0W to 4095W in steps of 1W"},
        {"set 'Performance Core Ratio' 76 --store", 2, "index 76 is outside 0 to 75"},
        {"set 'Performance Core Ratio' 1.25V --store", 2, "takes a value in x"},
        {"set 'Fast Boot' 2 --store", 2, "allowed: 0=Disabled, 1=Auto"},
        {"set 'Fast Boot' 0x101 --store", 2, "index 257 is outside 0 to 1"},
        {"set 'Fast Boot' Sometimes --store", 2, "not an option of the item"},
        {"set 'AI Overclocking' 6 --store", 2, "5=Memory EPP"},
    });
}

TEST(TunelinkUnits, LiveChangesAskForConfirmation) {
    // Whether -y is needed depends on the item as well as the operation. The core ratio needs it
    // for --apply but not for --store, while BCLK needs it even for --store, and the memory
    // controller voltage even when neither is given.
    RunCases({
        // Off a terminal without -y: refused before the item is called.
        {"set 'Performance Core Ratio' 55x --apply", 2, "give -y", "55x (index"},
        {"set 'BCLK Frequency' 100MHz --store", 2, "no terminal to confirm"},
        {"set 'Memory Controller Voltage' 1.25V", 2, "give -y"},
        // Stored settings need no confirmation.
        {"set 'Performance Core Ratio' 55x --store", 0, "55x", "give -y"},
        {"set 'Fast Boot' 1 --store", 0, "1 (Auto)", "give -y"},
        {"set 'Performance Core Ratio' 55x --apply --yes", 0, "55x (index 47)"},
    });
}

TEST(TunelinkUnits, GetDescribeAndListShowUnitsAndEffects) {
    RunCases({
        {"get CPU", 0, "45.5\u00B0C\n"},
        {"get 'CPU Fan'", 0, "1200 RPM\n"},
        {"get 'BCLK Frequency'", 0, "100.00MHz (index 6000)\n"},
        {"get 'Actual VRM Core Voltage'", 0, "0mV (index 127)\n"},
        {"set CPU 50C --store", 1, "result 2 (not supported)"},
        {"describe 'BCLK Frequency'", 0, "unit       MHz\neffect     now\n"},
        {"describe 'Memory Controller Voltage'", 0,
         "allowed    1.00V to 2.00V in steps of 6.25mV (indexes 0 to 160)"},
        {"describe 'Performance Core Ratio'", 0, "effect     now/boot"},
        {"describe 'Fast Boot'", 0, "effect     boot"},
    });
    // Calls RunTool directly because the helper would name the fixture library as well.
    const ToolRun missing = RunTool(TUNELINK_TOOL, "--library /nonexistent/lib.so list");
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("cannot load /nonexistent/lib.so"), std::string::npos);

    const ToolRun list = Tunelink("list");
    ASSERT_EQ(list.exitCode, 0);
    for (const char* line : {"03060013    Performance Core Ratio", "10080003    Fast Boot"}) {
        EXPECT_NE(list.out.find(line), std::string::npos) << line;
    }
    // Gives the row from the id to the end of its line. With an unknown id, find returns npos and
    // substr throws std::out_of_range, which fails the test.
    auto lineOf = [&](const std::string& id) {
        const size_t at = list.out.find(id);
        return list.out.substr(at, list.out.find('\n', at) - at);
    };
    EXPECT_NE(lineOf("03060013").find("now/boot"), std::string::npos) << lineOf("03060013");
    // The spaces around the word matter: without them, "now" would also match a row that says
    // now/boot.
    EXPECT_NE(lineOf("03010011").find(" now "), std::string::npos) << lineOf("03010011");
    EXPECT_NE(lineOf("10080003").find(" boot "), std::string::npos) << lineOf("10080003");
    EXPECT_NE(lineOf("06030012").find(" read "), std::string::npos) << lineOf("06030012");
}

// Item tables must be constant-initialised: attach comes before any dynamic initializer.
TEST(TunelinkUnits, AttachRunsBeforeTheLibrarysDynamicInitializers) {
    const ToolRun run = Tunelink("get 'Init order probe'");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "0\n");
}

TEST(TunelinkUnits, JsonIsOneDocument) {
    const ToolRun list = Tunelink("list --json");
    ASSERT_EQ(list.exitCode, 0);
    const auto doc = nlohmann::json::parse(list.out);
    ASSERT_TRUE(doc.is_array());
    ASSERT_EQ(doc.size(), 10u);
    EXPECT_EQ(doc[0]["unit"], "MHz");
    EXPECT_EQ(doc[0]["effect"], "now");
    EXPECT_EQ(doc[0]["get"]["text"], "100.00MHz (index 6000)");

    const ToolRun set = Tunelink("set 'Actual VRM Core Voltage' -50mV --apply -y --json");
    ASSERT_EQ(set.exitCode, 0) << set.err;
    const auto result = nlohmann::json::parse(set.out);
    EXPECT_EQ(result["value"], 117);
    EXPECT_EQ(result["operation"], 2);
    EXPECT_EQ(result["read_back"]["value"], 117);
    EXPECT_EQ(result["read_back"]["text"], "-50mV (index 117)");

    const ToolRun get = Tunelink("get CPU --json");
    EXPECT_EQ(nlohmann::json::parse(get.out)["text"], "45.5\u00B0C");
}

}  // namespace
