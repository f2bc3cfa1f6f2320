// The simulated board answers a change where a real board shows it: the core voltage sensor
// follows the OC mailbox's IA-core offset and override target, the package power stays under
// lowered limits, and a fan's speed follows its header's output control. Each case changes
// the board with the tools, as a user would, and reads the sensor the change shows in.
#include <filesystem>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "run_tool.h"

namespace {

using testing_support::RunTool;
using testing_support::ToolRun;

class BoardCouplings : public testing::Test {
  protected:
    void SetUp() override { dir_ = testing_support::MakeBoardStateDir("board-couplings"); }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    ToolRun Tunelink(const std::string& arguments) {
        return RunTool(TUNELINK_TOOL, "--state '" + dir_ + "' " + arguments);
    }
    ToolRun Boardsim(const std::string& arguments) {
        return RunTool(BOARDSIM_TOOL, "--state '" + dir_ + "' " + arguments);
    }

    std::string dir_;
};

TEST_F(BoardCouplings, CoreVoltageFollowsTheMailboxOffsetAndOverride) {
    // Window byte 0x8D: 1128 mV at the ADC, 1252 mV on the rail (divider 100/909). A change
    // moves the rail; the ADC then reads the nearest count of 8 mV.
    struct Case {
        const char* set;     // arguments of the voltage set, "" for none
        const char* reads;   // "CPU Core Voltage" afterwards
    } cases[] = {
        {"", "1.252V\n"},
        {"-50mV", "1.199V\n"},                         // 1202 mV: 135 counts
        {"+100mV", "1.35V\n"},                         // 1352 mV: 152 counts
        {"0mV --mode override --target 1.40V", "1.403V\n"},   // 158 counts
        {"-50mV --mode override --target 1.40V", "1.35V\n"},   // 1350 mV: 152 counts
        {"0mV --mode adaptive --target 1.40V", "1.252V\n"},   // an adaptive target: own VID
    };
    for (const Case& c : cases) {
        SetUp();
        if (*c.set) {
            const ToolRun set =
                Tunelink(std::string("set 'Global Core SVID Voltage' ") + c.set + " -y");
            ASSERT_EQ(set.exitCode, 0) << c.set << "\n" << set.err;
        }
        EXPECT_EQ(Tunelink("get 'CPU Core Voltage'").out, c.reads) << c.set;
    }
    // Another domain's offset leaves the core rail alone.
    SetUp();
    ASSERT_EQ(Tunelink("set 'Cache SVID Voltage' -100mV -y").exitCode, 0);
    EXPECT_EQ(Tunelink("get 'CPU Core Voltage'").out, "1.252V\n");
}

TEST_F(BoardCouplings, PackagePowerStaysUnderTheLimits) {
    // The default part draws 95 W under its 253 W limits (MSR 0x610, 8 counts per watt).
    struct Case {
        const char* limit;  // "PPT Limit[W]", "" for none
        const char* msr610;  // written instead, "" for none
        double watts;
    } cases[] = {
        {"", "", 95.0},
        {"65W", "", 65.0},
        {"200W", "", 95.0},
        // 80 W is 640 counts (0x280); enables bit 15 (PL1) and bit 47 (PL2).
        {"", "0x0042028000DC8280", 80.0},  // PL1 80 W enabled, PL2 80 W disabled
        {"", "0x0042828000DC0280", 80.0},  // PL1 80 W disabled, PL2 80 W enabled
        {"", "0x0042028000DC0280", 95.0},  // both disabled
    };
    for (const Case& c : cases) {
        SetUp();
        if (*c.limit) {
            ASSERT_EQ(Tunelink(std::string("set 'PPT Limit[W]' ") + c.limit + " -y").exitCode, 0);
        }
        if (*c.msr610) {
            ASSERT_EQ(Boardsim(std::string("msr write 0x610 ") + c.msr610).exitCode, 0);
        }
        const ToolRun power = Tunelink("power --interval 2 --json");
        ASSERT_EQ(power.exitCode, 0) << power.err;
        const auto doc = nlohmann::json::parse(power.out);
        // The first interval is exactly the 2 s slept: watts x 2 x 2^14 counts.
        EXPECT_NEAR(doc["samples"][0]["energy_counts"].get<double>(), c.watts * 2 * 16384, 1.0)
            << c.limit << c.msr610;
        EXPECT_NEAR(doc["samples"][0]["package_watts"].get<double>(), c.watts, 0.01)
            << c.limit << c.msr610;
    }
}

TEST_F(BoardCouplings, FanSpeedFollowsItsHeadersModeAndDuty) {
    // Hardware-monitor bank 1 drives "Chassis Fan 1" (980 RPM on the firmware's curve, 1800 at
    // full output); register 0x02 bits 7:4 are the mode, register 0x09 the manual duty.
    struct Case {
        const char* mode;
        const char* duty;
        const char* reads;
    } cases[] = {
        {"0x00", "0x80", "980 RPM\n"},   // the automatic curve: the duty is not used
        {"0x10", "0xFF", "1800 RPM\n"},  // manual, full output
        {"0x10", "0x80", "903 RPM\n"},   // 1800 x 128 / 255
        {"0x10", "0x10", "0 RPM\n"},     // 112 RPM: below what the sensor counts
        {"0x10", "0x00", "0 RPM\n"},
    };
    for (const Case& c : cases) {
        SetUp();
        ASSERT_EQ(Boardsim(std::string("reg write hwm 0x0109 ") + c.duty).exitCode, 0);
        ASSERT_EQ(Boardsim(std::string("reg write hwm 0x0102 ") + c.mode).exitCode, 0);
        EXPECT_EQ(Tunelink("get 'Chassis Fan 1'").out, c.reads) << c.mode << " " << c.duty;
    }
    // "CPU Fan" (window) and "CPU OPT Fan" (EC1) share the CPU header, bank 2.
    SetUp();
    ASSERT_EQ(Boardsim("reg write hwm 0x0209 0x80").exitCode, 0);
    ASSERT_EQ(Boardsim("reg write hwm 0x0202 0x10").exitCode, 0);
    EXPECT_EQ(Tunelink("get 0x06040013").out, "1104 RPM\n");  // "CPU Fan": 2200 x 128 / 255
    EXPECT_EQ(Tunelink("get 'CPU OPT Fan'").out, "1204 RPM\n");  // 2400 x 128 / 255
    EXPECT_EQ(Tunelink("get 'Chassis Fan 2'").out, "1020 RPM\n");  // bank 3 untouched
}

}  // namespace
