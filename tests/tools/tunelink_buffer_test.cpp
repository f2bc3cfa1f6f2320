// tunelink's parameter-buffer form: the sub-item list of a CPU internal voltage printed by
// `get --buffer`, pairs sent by `set --pairs`, and their input errors.
#include <sstream>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "run_tool.h"

namespace {

using testing_support::RunTool;
using testing_support::ToolRun;

// Passes command lines to tunelink without naming a state folder and checks the exit code and the
// exact text. Values in the buffer are positions in a range, not millivolts, so the tests cover
// both directions: positions printed with their meaning, and positions sent and then looked up in
// the hardware log.
ToolRun Tunelink(const std::string& arguments) {
    return RunTool(TUNELINK_TOOL, arguments);
}

TEST(TunelinkBuffer, GetPrintsTheSubItems) {
    auto run = Tunelink("get \"Global Core SVID Voltage\" --buffer");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The number in brackets is minimum + value * step: -999 + 999 * 1 = 0. The count includes
    // position 0, so the first range ends at -999 + 1998 = 999.
    EXPECT_EQ(run.out,
              "sub-item 0: value 999 (= 0; default 0, minimum -999, step 1, count 1999)\n"
              "sub-item 1: value 0 (= 250; default 750, minimum 250, step 1, count 1671)\n"
              "sub-item 2: value 0 (= 0; default 0, minimum 0, step 1, count 2)\n");

    run = Tunelink("get \"CPU System Agent Voltage\" --buffer --json");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto doc = nlohmann::json::parse(run.out);
    // Fatal, because the lines below index into the list.
    ASSERT_EQ(doc["sub_items"].size(), 3u);
    EXPECT_EQ(doc["sub_items"][1]["minimum"], 700);
    EXPECT_EQ(doc["sub_items"][1]["count"], 1101);

    // Without a buffer the item refuses.
    run = Tunelink("get \"Global Core SVID Voltage\"");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("64 (parameter buffer too small)"), std::string::npos) << run.err;
}

TEST(TunelinkBuffer, GetPrintsIdValuePairs) {
    auto run = Tunelink("get \"V/F Point Default\" --buffer");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "0x030D0012 = 700\n0x03060013 = 8\n");
}

TEST(TunelinkBuffer, SetSendsThePairs) {
    const std::string dir = testing_support::MakeTempDir("tunelink-pairs");
    const std::string log = dir + "/hw.jsonl";
    // Position 949 stands for -999 + 949 = -50 mV and 750 for 250 + 750 = 1000 mV.
    auto run = Tunelink("--hw-log '" + log +
                        "' set \"Global Core SVID Voltage\" --pairs 0=949,1=750 --apply");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "");
    // The last MSR 0x150 write is the V/F write: offset -50 mV, target 1000 mV.
    std::istringstream lines(testing_support::ReadText(log));
    // Each matching entry overwrites the last, so the final write remains; with no match the
    // string stays empty and the comparison fails.
    std::string line, lastWrite;
    while (std::getline(lines, line)) {
        const auto entry = nlohmann::json::parse(line);
        if (entry["op"] == "msr_write" && entry["msr"] == "0x150")
            lastWrite = entry["value"];
    }
    EXPECT_EQ(lastWrite, "0x80000011F9A40039");
}

TEST(TunelinkBuffer, SetRefusesBadPairsAndValues) {
    struct Case {
        const char* arguments;
        int exitCode;
    } cases[] = {
        {"set \"Global Core SVID Voltage\" --pairs 0:949", 2},
        {"set \"Global Core SVID Voltage\" --pairs 0=", 2},
        {"set \"Global Core SVID Voltage\" --pairs 0xFFFFFFFF=1", 2},
        {"set \"Global Core SVID Voltage\" 5 --pairs 0=949", 2},
        {"set \"Global Core SVID Voltage\"", 2},
        {"set \"Global Core SVID Voltage\" --pairs 0=1999 --apply", 1},  // +1000 mV
    };
    // Exit 2 marks a command line that is wrong in itself, exit 1 a value the item refuses.
    // Position 1999 is one past the last of the 1999 positions.
    for (const auto& c : cases) {
        const auto run = Tunelink(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments << "\n" << run.err;
    }
}

}  // namespace
