// tunelink fans over one state folder: the table, and the parameter buffers of the
// multi-source and low-speed items built from the command's options.
#include <filesystem>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "run_tool.h"

namespace {

using testing_support::RunTool;
using testing_support::ToolRun;

// Gives each test a fresh board state folder and runs two tools against it, each run a separate
// process. What the fans command writes in one run stays in that folder, so a later boardsim run
// can read the register back and show the effect without relying on the fans command's own report.
// The read-only tests check the JSON and the table, and the last test checks refusals. TearDown
// deletes the folder, so no setting passes from one test to the next.
class TunelinkFans : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = testing_support::MakeBoardStateDir("tl_fans_"); }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    ToolRun Tunelink(const std::string& arguments) {
        return RunTool(TUNELINK_TOOL, "--state '" + dir_ + "' " + arguments);
    }
    ToolRun Boardsim(const std::string& arguments) {
        return RunTool(BOARDSIM_TOOL, "--state '" + dir_ + "' " + arguments);
    }
    std::string dir_;
};

TEST_F(TunelinkFans, JsonGivesEveryHeader) {
    auto run = Tunelink("fans --json");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    auto doc = nlohmann::json::parse(run.out);
    // Must stop the test on a wrong size: indexing a non-const json array past its end appends
    // nulls, so with a shorter list the null check on entry 6 would pass by itself.
    ASSERT_EQ(doc.size(), 7u);
    EXPECT_EQ(doc[0]["label"], "CPU Fan");
    EXPECT_EQ(doc[0]["detected"], "PWM");  // the CPU fan's mode-detect pad is high
    EXPECT_EQ(doc[3]["detected"], "DC");
    EXPECT_TRUE(doc[6]["detected"].is_null());  // the pump has no switch
    EXPECT_EQ(doc[3]["control"], 1);
    EXPECT_EQ(doc[5]["control"], 2);
    EXPECT_EQ(doc[0]["mode"], 1);  // follows the detected mode 1
    for (const auto& fan : doc)
        EXPECT_TRUE(fan.contains("speed_rpm") && fan.contains("low_limit_rpm"));
}

TEST_F(TunelinkFans, TableNamesTheColumns) {
    auto run = Tunelink("fans");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("low limit"), std::string::npos);
    EXPECT_NE(run.out.find("AIO Pump"), std::string::npos);
    EXPECT_NE(run.out.find("follow detected"), std::string::npos);
}

TEST_F(TunelinkFans, LowSpeedSwitchFromTheOption) {
    auto run = Tunelink("fans --low-speed AUX1=on -y");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    run = Boardsim("reg read superio 0x0DE1");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "0x8\n");
}

TEST_F(TunelinkFans, SourcesFromTheOption) {
    auto run = Tunelink("fans --sources 'SYS=GPU Temperature' -y");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    run = Boardsim("reg read hwm 0x0100");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "0xB\n");  // GPU temperature: the EC-supplied code 11
    // A fan can be given by index as well as by label, and one list may mix source names with an
    // item id; three sources is the most a fan takes.
    run = Tunelink("fans --sources '0=CPU,Motherboard,0x06030022' -y");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    run = Boardsim("reg read hwm 0x021E");
    EXPECT_EQ(run.out, "0x13\n");  // the chipset, code 19
}

TEST_F(TunelinkFans, BadRequestsAreUsageErrors) {
    struct Case {
        const char* arguments;
        const char* says;
    } cases[] = {
        {"fans --low-speed 6=on -y", "no low-speed switch"},
        {"fans --low-speed 1=fast -y", "FAN=on"},
        {"fans --low-speed 9=on -y", "no fan"},
        {"fans --sources 1=Nowhere -y", "no temperature source"},
        {"fans --sources 1=CPU,CPU,CPU,CPU -y", "one to 3"},
        {"fans --sources CPU -y", "FAN="},
        {"fans --low-speed 1=on", "-y"},  // off a terminal without -y
    };
    // Fan 6 exists but has no switch, while 9 lies beyond the seven headers (0 to 6), hence two
    // different messages. The last request is well formed and fails only for want of -y.
    for (const Case& c : cases) {
        auto run = Tunelink(c.arguments);
        EXPECT_EQ(run.exitCode, 2) << c.arguments;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.arguments << ": " << run.err;
    }
}

}  // namespace
