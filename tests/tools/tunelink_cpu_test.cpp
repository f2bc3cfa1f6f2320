// tunelink on the CPU items: the parameter-buffer form (the sub-item list of a CPU internal
// voltage printed by `get --buffer`, pairs sent by `set --pairs`, their input errors) and
// settings applied to the processor that a later run reads back while the board stays on.
#include <sstream>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "run_tool.h"

namespace {

using testing_support::RunTool;
using testing_support::ToolRun;

// Drives tunelink's processor items through separate runs and checks exit codes, printed text and
// the hardware log. Most tests name no state folder, so they stand alone. The last one hands one
// folder to every run, which lets a value set by one process be read by the next until boardsim
// cycles the power.
ToolRun Tunelink(const std::string& arguments) {
    return RunTool(TUNELINK_TOOL, arguments);
}

TEST(TunelinkCpu, GetPrintsTheSubItems) {
    auto run = Tunelink("get \"Global Core SVID Voltage\" --buffer");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out,
              "sub-item 0: value 999 (= 0; default 0, minimum -999, step 1, count 1999)\n"
              "sub-item 1: value 0 (= 250; default 750, minimum 250, step 1, count 1671)\n"
              "sub-item 2: value 0 (= 0; default 0, minimum 0, step 1, count 2)\n");

    run = Tunelink("get 0x030D0022 --buffer --json");  // "CPU System Agent Voltage"
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto doc = nlohmann::json::parse(run.out);
    ASSERT_EQ(doc["sub_items"].size(), 3u);
    EXPECT_EQ(doc["sub_items"][1]["minimum"], 700);
    EXPECT_EQ(doc["sub_items"][1]["count"], 1101);

    // Without --buffer the tool offers the buffer itself and shows the record in units.
    run = Tunelink("get \"Global Core SVID Voltage\"");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "adaptive, target auto, offset 0mV\n");
}

TEST(TunelinkCpu, GetPrintsIdValuePairs) {
    auto run = Tunelink("get \"V/F Point Default\" --buffer");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "0x030D0012 = 700\n0x03060013 = 8\n");
}

TEST(TunelinkCpu, SetSendsThePairs) {
    const testing_support::ScopedDir scoped(testing_support::MakeTempDir("tunelink-pairs"));
    const std::string& dir = scoped.Path();
    const std::string log = dir + "/hw.jsonl";
    auto run = Tunelink("--hw-log '" + log +
                        "' set \"Global Core SVID Voltage\" --pairs 0=949,1=750 --apply -y");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "");
    // The last V/F write (command 0x11) to MSR 0x150: offset -50 mV, target 1000 mV. The
    // tool's read-back of the sub-items follows it.
    std::istringstream lines(testing_support::ReadText(log));
    std::string line, lastWrite;
    while (std::getline(lines, line)) {
        const auto entry = nlohmann::json::parse(line);
        if (entry["op"] == "msr_write" && entry["msr"] == "0x150" &&
            entry["value"].get<std::string>().rfind("0x80000011", 0) == 0)
            lastWrite = entry["value"];
    }
    EXPECT_EQ(lastWrite, "0x80000011F9A40039");
}

TEST(TunelinkCpu, SetRefusesBadPairsAndValues) {
    struct Case {
        const char* arguments;
        int exitCode;
    } cases[] = {
        {"set \"Global Core SVID Voltage\" --pairs 0:949", 2},
        {"set \"Global Core SVID Voltage\" --pairs 0=", 2},
        {"set \"Global Core SVID Voltage\" --pairs 0xFFFFFFFF=1", 2},
        {"set \"Global Core SVID Voltage\" 5 --pairs 0=949", 2},
        {"set \"Global Core SVID Voltage\"", 2},
        {"set \"Global Core SVID Voltage\" --pairs 0=1999 --apply -y", 1},  // +1000 mV
    };
    // Only the last case is well-formed. Its position 1999 lies just past the end of the range,
    // which stops at 1998 (+999 mV).
    for (const auto& c : cases) {
        const auto run = Tunelink(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments << "\n" << run.err;
    }
}

ToolRun Boardsim(const std::string& arguments) {
    return RunTool(BOARDSIM_TOOL, arguments);
}

TEST(TunelinkCpu, AppliedSettingsStayUntilAPowerCycle) {
    const testing_support::ScopedDir scoped(testing_support::MakeBoardStateDir("tunelink-cpu-state"));
    const std::string& dir = scoped.Path();
    const std::string state = " --state '" + dir + "'";
    ASSERT_EQ(Tunelink("set \"AVX Offset\" 7 --apply -y" + state).exitCode, 0);
    ASSERT_EQ(Tunelink("set \"BCLK Frequency\" 6100 --apply -y" + state).exitCode, 0);
    ASSERT_EQ(
        Tunelink("set \"Global Core SVID Voltage\" --pairs 0=949 --apply -y" + state).exitCode, 0);

    const auto avx = nlohmann::json::parse(Tunelink("get \"AVX Offset\" --json" + state).out);
    EXPECT_EQ(avx["value"], 7);
    const auto clock = nlohmann::json::parse(Tunelink("get \"BCLK Frequency\" --json" + state).out);
    EXPECT_EQ(clock["value"], 6100);
    const auto voltage = nlohmann::json::parse(
        Tunelink("get \"Global Core SVID Voltage\" --buffer --json" + state).out);
    EXPECT_EQ(voltage["sub_items"][0]["value"], 949);

    ASSERT_EQ(Boardsim(state + " power-cycle").exitCode, 0);
    const auto after = nlohmann::json::parse(Tunelink("get \"AVX Offset\" --json" + state).out);
    EXPECT_EQ(after["value"], 0);
}

}  // namespace
