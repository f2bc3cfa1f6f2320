// The board every tool uses without --state: one folder per user, under XDG_STATE_HOME (else
// ~/.local/state), made by the first run with one line saying so and shared by tunelink,
// fwflash and boardsim from then on; --fresh runs on a throwaway board and leaves no folder.
#include <filesystem>

#include <gtest/gtest.h>

#include "board/board.h"
#include "run_tool.h"

namespace {

using testing_support::RunToolWithEnvironment;
using testing_support::ToolRun;

// Runs tunelink, fwflash and boardsim and checks their exit codes and exact output, to pin down
// which board folder they pick when none is named. SetUp gives each test its own temporary state
// home, Run points a tool at it, and Folder gives the path the tool should derive from it. Within
// a test the runs share the board left there by earlier ones, so their order matters.
constexpr const char* kFastBootField = "Setup EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9 2 1";
// Compared as part of the whole of stderr, newline included, so an extra warning from a first run
// fails the test.
constexpr const char* kNoteEnd =
    " (kept between runs; --state DIR uses another, --fresh a throwaway one)\n";

class UserBoardFolderTest : public ::testing::Test {
  public:
    // The new state home holds no board yet, so the first run in a test is a real first run.
    void SetUp() override { home_ = testing_support::MakeTempDir("tl_user_"); }
    void TearDown() override { std::filesystem::remove_all(home_); }

    // A run as the user whose state home is `home_`.
    ToolRun Run(const char* tool, const std::string& arguments) const {
        // The environment is text in shell form, quoted so that a path with spaces stays in one
        // piece.
        return RunToolWithEnvironment("XDG_STATE_HOME='" + home_ + "'", tool, arguments);
    }
    std::string Folder() const { return home_ + "/tunelink/board"; }

    std::string home_;
};

TEST_F(UserBoardFolderTest, FirstRunOfEachToolMakesTheFolderWithOneLine) {
    struct Case {
        const char* tool;
        // The prefix the tool puts before its messages on stderr.
        const char* name;
        const char* command;
    };
    const Case cases[] = {
        {TUNELINK_TOOL, "tunelink", "get \"Fast Boot\""},
        {FWFLASH_TOOL, "fwflash32", "info"},
        {BOARDSIM_TOOL, "boardsim", "msr read 0x1AD"},
    };
    for (const auto& c : cases) {
        // Makes each tool the first to run. Without this the fwflash32 case would find the board
        // tunelink made and print no note.
        std::filesystem::remove_all(Folder());
        auto first = Run(c.tool, c.command);
        EXPECT_EQ(first.exitCode, 0) << c.name << ": " << first.err;
        EXPECT_EQ(first.err, std::string(c.name) + ": a new board in " + Folder() + kNoteEnd);
        EXPECT_TRUE(board::Board::HoldsState(Folder())) << c.name;
        auto second = Run(c.tool, c.command);
        EXPECT_EQ(second.exitCode, 0) << c.name << ": " << second.err;
        EXPECT_EQ(second.err, "") << c.name;
        // The second run answers from the kept board, so equal output shows that the state came
        // back as it was written.
        EXPECT_EQ(second.out, first.out) << c.name;
    }
}

TEST_F(UserBoardFolderTest, AStoredSettingIsSeenByTheNextRunOfEveryTool) {
    auto set = Run(TUNELINK_TOOL, "set \"Fast Boot\" Auto --store");
    ASSERT_EQ(set.exitCode, 0) << set.err;
    auto get = Run(TUNELINK_TOOL, "get \"Fast Boot\"");
    EXPECT_EQ(get.exitCode, 0) << get.err;
    EXPECT_EQ(get.out, "1 (Auto)\n");
    EXPECT_EQ(get.err, "");
    // Reads the same setting through another tool: the 1 of "1 (Auto)" is the stored byte 0x01.
    auto var = Run(BOARDSIM_TOOL, std::string("var get ") + kFastBootField);
    EXPECT_EQ(var.out, "0x01\n");
    // A throwaway board is the profile's, and leaves the user's board as it was.
    auto fresh = Run(TUNELINK_TOOL, "--fresh set \"Fast Boot\" Disabled --store");
    EXPECT_EQ(fresh.exitCode, 0) << fresh.err;
    // Still Auto, although the run before stored Disabled, because that went to the throwaway
    // board.
    EXPECT_EQ(Run(TUNELINK_TOOL, "get \"Fast Boot\"").out, "1 (Auto)\n");
    EXPECT_EQ(Run(TUNELINK_TOOL, "--fresh get \"Fast Boot\"").out, "0 (Disabled)\n");
    // boardsim init without --state starts the user's board over.
    auto init = Run(BOARDSIM_TOOL, "init");
    EXPECT_EQ(init.exitCode, 0) << init.err;
    EXPECT_EQ(init.out, "initialized " + Folder() + "\n");
    // The value falls from 1 back to the profile's 0, so init replaced the stored setting.
    EXPECT_EQ(Run(TUNELINK_TOOL, "get \"Fast Boot\"").out, "0 (Disabled)\n");
}

TEST_F(UserBoardFolderTest, TheFolderFollowsTheStateHomeRules) {
    const std::string home = home_ + "/home";
    // Just the home itself is made. The tool has to create .local/state and the levels below it.
    std::filesystem::create_directories(home);
    struct Case {
        std::string environment;
        std::string folder;  // empty: refused
    };
    const Case cases[] = {
        {"XDG_STATE_HOME='" + home_ + "/xdg'", home_ + "/xdg/tunelink/board"},
        {"env -u XDG_STATE_HOME HOME='" + home + "'", home + "/.local/state/tunelink/board"},
        // A relative XDG_STATE_HOME is ignored, as the base directory rules say.
        {"XDG_STATE_HOME=relative HOME='" + home + "'", home + "/.local/state/tunelink/board"},
        {"XDG_STATE_HOME= HOME='" + home + "'", home + "/.local/state/tunelink/board"},
        {"env -u XDG_STATE_HOME -u HOME", ""},
    };
    for (const auto& c : cases) {
        // Three cases expect the same folder under .local. Without the removal the second of them
        // would find a board, print no note and fail the search for the path below.
        std::filesystem::remove_all(home_ + "/xdg");
        std::filesystem::remove_all(home + "/.local");
        // Bypasses Run, which would set XDG_STATE_HOME in every case.
        auto run = RunToolWithEnvironment(c.environment, TUNELINK_TOOL, "get \"Fast Boot\"");
        if (c.folder.empty()) {
            EXPECT_EQ(run.exitCode, 2) << c.environment;
            EXPECT_EQ(run.err,
                      "tunelink: no home folder to keep the board in (neither XDG_STATE_HOME nor "
                      "HOME is set): give --state DIR or --fresh\n");
            continue;
        }
        EXPECT_EQ(run.exitCode, 0) << c.environment << ": " << run.err;
        EXPECT_TRUE(board::Board::HoldsState(c.folder)) << c.environment;
        EXPECT_NE(run.err.find(c.folder), std::string::npos) << c.environment << ": " << run.err;
    }
}

TEST_F(UserBoardFolderTest, FreshAndExplicitFoldersLeaveTheUserFolderAlone) {
    // Never created by the test, so if it exists after a run, a tool made it.
    const std::string named = home_ + "/named";
    struct Case {
        const char* tool;
        std::string arguments;
        int exitCode;
        const char* says;  // on stderr, empty: nothing
    };
    const Case cases[] = {
        {TUNELINK_TOOL, "--fresh set \"Fast Boot\" Auto --store", 0, ""},
        {FWFLASH_TOOL, "--fresh info", 0, ""},
        {BOARDSIM_TOOL, "--fresh var list", 0, ""},
        {BOARDSIM_TOOL, "--fresh init", 2, "init works on a state folder: drop --fresh"},
        {TUNELINK_TOOL, "--fresh --state '" + named + "' list", 2, "--state excludes --fresh"},
        // A mistyped folder is refused, not made.
        {TUNELINK_TOOL, "--state '" + named + "' list", 2, "not a folder"},
        {BOARDSIM_TOOL, "--state '" + named + "' var list", 2, "not a folder"},
    };
    for (const auto& c : cases) {
        auto run = Run(c.tool, c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments << ": " << run.err;
        if (*c.says == '\0') {
            EXPECT_EQ(run.err, "") << c.arguments;
        } else {
            EXPECT_NE(run.err.find(c.says), std::string::npos) << c.arguments << ": " << run.err;
            // A refusal is one line, with no usage text after it.
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.arguments;
        }
        // Looks at the parent of the board folder, so even an empty tunelink folder left behind
        // counts as a failure. Checking inside the loop names the command that made it.
        EXPECT_FALSE(std::filesystem::exists(home_ + "/tunelink")) << c.arguments;
        EXPECT_FALSE(std::filesystem::exists(named)) << c.arguments;
    }
}

}  // namespace
