// boardsim and tunelink over one state folder, each command a new process: a stored setting
// is read back in the next run, and the firmware variables it lands in are what boardsim sees.
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "run_tool.h"

namespace {

using testing_support::RunTool;
using testing_support::ToolRun;

// Checks settings from two sides: one tool changes a value through its own commands, and raw
// variable bytes are then read by name, GUID, offset and width. The fixture's helpers put the same
// --state folder on each command line, which is what links one run to the next. These constants
// join a variable's name and GUID in one string, ready to be placed in a var command ahead of the
// offset and width.
constexpr const char* kSetup = "Setup EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9";
constexpr const char* kOsIndications = "OsIndications 8BE4DF61-93CA-11D2-AA0D-00E098032B8C";

class StateFolder : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = testing_support::MakeTempDir("tl_state_"); }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    ToolRun Boardsim(const std::string& arguments) {
        return RunTool(BOARDSIM_TOOL, "--state '" + dir_ + "' " + arguments);
    }
    ToolRun Tunelink(const std::string& arguments) {
        return RunTool(TUNELINK_TOOL, "--state '" + dir_ + "' " + arguments);
    }
    std::string dir_;
};

TEST_F(StateFolder, FastBootStoredInOneRunIsReadInTheNext) {
    auto run = Tunelink("set \"Fast Boot\" 1 --store");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    run = Tunelink("get \"Fast Boot\"");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "1 (Auto)\n");
    // Offset 2, width 1: a single byte is read, and it prints as two hex digits.
    run = Boardsim(std::string("var get ") + kSetup + " 2 1");
    EXPECT_EQ(run.out, "0x01\n");

    // Without --store the stored setting is left alone.
    ASSERT_EQ(Tunelink("set \"Fast Boot\" 0 --apply").exitCode, 0);
    EXPECT_EQ(Tunelink("get \"Fast Boot\"").out, "1 (Auto)\n");
}

TEST_F(StateFolder, GetMakesOneMailboxSmi) {
    const std::string log = dir_ + "/hw.jsonl";
    auto run = Tunelink("--hw-log '" + log + "' get \"Fast Boot\"");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::istringstream lines(testing_support::ReadText(log));
    std::string line;
    size_t smis = 0;
    while (std::getline(lines, line)) {
        auto entry = nlohmann::json::parse(line);
        // Constructors read their fields during attach: count what the get itself asks.
        if (entry["op"] == "debug" && entry["text"].get<std::string>().starts_with("register ")) {
            // Restarting the count at each registration leaves just the requests after the last
            // one. A log of register, smi, smi, register, smi therefore ends with 1.
            smis = 0;
        } else if (entry["op"] == "smi") {
            ++smis;
            // The port and value are checked for attach-time requests as well, since only the
            // counter is reset.
            EXPECT_EQ(entry["port"], "0xB2");
            EXPECT_EQ(entry["value"], "0x90");
        }
    }
    EXPECT_EQ(smis, 1u);
}

TEST_F(StateFolder, EnterBiosSettingSetsBit0OfOsIndications) {
    // Bit 6 is set beforehand, and the following four bytes get a recognisable value, so that a
    // write replacing more than bit 0 would show up below.
    ASSERT_EQ(Boardsim(std::string("var set ") + kOsIndications + " 0 1 0x40").exitCode, 0);
    ASSERT_EQ(Boardsim(std::string("var set ") + kOsIndications + " 4 4 0xCAFE").exitCode, 0);
    // The 0 is the value passed for the setting, not the state of the bit, which ends up set.
    auto run = Tunelink("set \"Enter Bios Setting\" 0");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // 0x40 with bit 0 added gives 0x41, so the earlier bit has survived.
    EXPECT_EQ(Boardsim(std::string("var get ") + kOsIndications + " 0 4").out, "0x00000041\n");
    EXPECT_EQ(Boardsim(std::string("var get ") + kOsIndications + " 4 4").out, "0x0000CAFE\n");
}

TEST_F(StateFolder, InitWritesTheProfileStateAndListShowsIt) {
    // Storing 1 first makes the 0x00 read after init evidence of a reset, not merely of a value
    // that was never changed.
    ASSERT_EQ(Boardsim(std::string("var set ") + kSetup + " 2 1 1").exitCode, 0);
    auto run = Boardsim("init");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(std::filesystem::exists(dir_ + "/variables.json"));
    EXPECT_EQ(Boardsim(std::string("var get ") + kSetup + " 2 1").out, "0x00\n");  // reset

    run = Boardsim("var list --json");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    auto doc = nlohmann::json::parse(run.out);
    bool sawSetup = false;
    for (const auto& v : doc) {
        if (v["name"] == "Setup") {
            sawSetup = true;
            EXPECT_EQ(v["guid"], "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9");
            EXPECT_EQ(v["attributes"], 7);
            EXPECT_EQ(v["size"], 0x1000);
        }
    }
    // Without this flag a list lacking the variable would pass, because the expectations in the
    // loop would not run.
    EXPECT_TRUE(sawSetup);
}

TEST_F(StateFolder, BoardsimRefusesBadInputWithExitCode2) {
    // The boundary cases sit just past the limit: Setup is 0x1000 bytes long, so its last valid
    // offset is 0xFFF, and 0x100 is the smallest value too large for one byte.
    struct Case {
        std::string arguments;
        const char* mustSay;
    } cases[] = {
        {std::string("var get Nope EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9 0 1"), "no variable"},
        {std::string("var get ") + kSetup + " 0x1000 1", "outside"},
        {std::string("var get ") + kSetup + " 0 3", "1, 2 or 4"},
        {"var get Setup EC87D643 0 1", "GUID"},
        {std::string("var set ") + kSetup + " 0 1 0x100", "does not fit"},
        {std::string("var set ") + kSetup + " 0 1 x", "not a number"},
        {"var", "subcommand"},
    };
    for (const auto& c : cases) {
        auto run = Boardsim(c.arguments);
        EXPECT_EQ(run.exitCode, 2) << c.arguments;
        EXPECT_NE(run.err.find(c.mustSay), std::string::npos) << c.arguments << ": " << run.err;
    }
    // RunTool is called directly because the fixture's helper would add --state. The same var set
    // succeeds with a state folder in the init test, so its absence is what causes the refusal.
    auto run = RunTool(BOARDSIM_TOOL, std::string("var set ") + kSetup + " 2 1 1");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("--state"), std::string::npos);
}

}  // namespace
