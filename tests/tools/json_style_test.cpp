// Every --json output of tunelink and boardsim is one JSON document whose keys are
// snake_case (^[a-z0-9_]+$; the descriptor and status records inside a "descriptor" or
// "status" object may keep their record names), and a failure under --json is the document
// {"error": reason, "exit": N} with that exit code.
#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "board/board.h"
#include "run_tool.h"

namespace {

using nlohmann::json;
using testing_support::RunTool;
using testing_support::ToolRun;

// The keys of `doc` that are not snake_case, by their path.
void BadKeys(const json& doc, const std::string& path, std::vector<std::string>& bad) {
    // Built once and shared by all the recursive calls, since compiling a regex for each key would
    // be wasteful.
    static const std::regex kSnakeCase("^[a-z0-9_]+$");
    if (doc.is_object()) {
        for (const auto& [key, value] : doc.items()) {
            // The path grows on the way down, so {"items":[{"Bad":1}]} is reported as
            // ".items[].Bad". A bad key doesn't stop the walk; its value is still searched.
            if (!std::regex_match(key, kSnakeCase))
                bad.push_back(path + "." + key);
            // Only the contents of these two objects are exempt, at whatever depth they occur; the
            // key itself has already been checked above.
            if (key != "descriptor" && key != "status")
                BadKeys(value, path + "." + key, bad);
        }
    } else if (doc.is_array()) {
        // Elements share the suffix "[]" without an index. Scalars match neither branch, which
        // ends the recursion.
        for (const auto& value : doc) BadKeys(value, path + "[]", bad);
    }
}

// Gives each test its own temporary directory with a freshly initialized board state, so changes
// stored by one test can't affect another.
class JsonStyleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = testing_support::MakeTempDir("tl_json_");
        state_ = root_ + "/state";
        // The state must exist before the first Run, which points the tool at this directory.
        board::Board::MakeDefault()->InitState(state_);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a tool can open it.
        std::ofstream(root_ + "/lines.txt") << "get \"Fast Boot\"\nset \"CPU C states\" 5 --store\n"
                                            << "frobnicate\n";
    }
    void TearDown() override { std::filesystem::remove_all(root_); }
    // The state option goes ahead of the caller's arguments, and the path is in single quotes so
    // that it stays one shell word.
    ToolRun Run(const char* tool, const std::string& arguments) const {
        return RunTool(tool, "--state '" + state_ + "' " + arguments, root_ + "/lines.txt");
    }
    std::string root_, state_;
};

TEST_F(JsonStyleTest, EveryDocumentHasSnakeCaseKeys) {
    const std::string profile = "'" + root_ + "/profile.json'";
    struct Case {
        const char* tool;
        std::string arguments;
        int exitCode;
    };
    // The order matters because all rows share one state: save writes the profile that both apply
    // rows read, and undo follows rows that make changes. The batch row expects exit 2, yet its
    // output must still be a single well-formed document.
    const Case cases[] = {
        {TUNELINK_TOOL, "list --json", 0},
        {TUNELINK_TOOL, "describe \"Fast Boot\" --json", 0},
        {TUNELINK_TOOL, "get \"Fast Boot\" --json", 0},
        {TUNELINK_TOOL, "get \"Chassis Fan 3\" --json", 0},
        {TUNELINK_TOOL, "get \"Global Core SVID Voltage\" --json", 0},
        {TUNELINK_TOOL, "get \"Global Core SVID Voltage\" --buffer --json", 0},
        {TUNELINK_TOOL, "set \"Fast Boot\" Auto --store --json", 0},
        {TUNELINK_TOOL, "set \"CPU C states\" 1 --store --dry-run --json", 0},
        {TUNELINK_TOOL, "power --json", 0},
        {TUNELINK_TOOL, "fans --json", 0},
        {TUNELINK_TOOL, "fans --low-speed CPU=on -y --json", 0},
        {TUNELINK_TOOL, "sensors --json", 0},
        {TUNELINK_TOOL, "save " + profile + " --json", 0},
        {TUNELINK_TOOL, "apply " + profile + " --dry-run --json", 0},
        {TUNELINK_TOOL, "apply " + profile + " -y --json", 0},
        {TUNELINK_TOOL, "undo -y --json", 0},
        {TUNELINK_TOOL, "batch --json", 2},
        {BOARDSIM_TOOL, "var list --json", 0},
        {BOARDSIM_TOOL, "var get Setup EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9 2 1 --json", 0},
        {BOARDSIM_TOOL, "flash regions --json", 0},
        {BOARDSIM_TOOL, "msr read 0x1AD --json", 0},
        {BOARDSIM_TOOL, "port read 0x70 --json", 0},
        {BOARDSIM_TOOL, "mem read 0xF05B0 --length 4 --json", 0},
        {BOARDSIM_TOOL, "reg read cmos 0x40 --json", 0},
        {BOARDSIM_TOOL, "ec read 1 0x14 --json", 0},
        {BOARDSIM_TOOL, "make-capsule --json '" + root_ + "/new.cap' --change FV_MAIN", 0},
    };
    for (const Case& c : cases) {
        const ToolRun run = Run(c.tool, c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments << ": " << run.err;
        // One document, nothing around it.
        const json doc = json::parse(run.out, nullptr, false);
        // With exceptions off, a parse error, including extra text after the document, yields a
        // discarded value. It is neither object nor array, so BadKeys would find nothing in it and
        // the key check would pass; hence the test stops here.
        ASSERT_FALSE(doc.is_discarded()) << c.arguments << ":\n" << run.out;
        std::vector<std::string> bad;
        BadKeys(doc, "", bad);
        // Comparing with an empty list, rather than testing for emptiness, makes a failure print
        // the offending paths.
        EXPECT_EQ(bad, std::vector<std::string>{}) << c.arguments;
    }
}

TEST_F(JsonStyleTest, AFailureIsAnErrorDocumentWithItsExitCode) {
    struct Case {
        const char* tool;
        const char* arguments;
        int exitCode;
        const char* error;
        // The default lets rows leave this out; only the undo row sets it to false.
        bool onState = true;  // false: a throwaway board
    };
    const Case cases[] = {
        {TUNELINK_TOOL, "get \"No Such Item\" --json", 2, "no item \"No Such Item\""},
        {TUNELINK_TOOL, "--json frobnicate", 2, "A subcommand is required"},
        {TUNELINK_TOOL, "apply /nonexistent/profile.json --json", 2,
         "/nonexistent/profile.json: no such file"},
        {TUNELINK_TOOL, "undo --json", 2, "a throwaway board (--fresh) keeps no changes to undo",
         false},
        {BOARDSIM_TOOL, "var get Setup 1234 2 1 --json", 2, "GUID \"1234\" is not a GUID"},
        {BOARDSIM_TOOL, "msr read --json", 2, "INDEX is required"},
    };
    for (const Case& c : cases) {
        // A throwaway-board row bypasses Run, so the tool gets neither the state option nor the
        // lines file.
        const ToolRun run = c.onState ? Run(c.tool, c.arguments) : RunTool(c.tool, c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments;
        const json doc = json::parse(run.out, nullptr, false);
        // This also catches unparsable output, because a discarded value is not an object.
        ASSERT_TRUE(doc.is_object()) << c.arguments << ":\n" << run.out;
        // Equality covers the whole document, so an additional key fails too. For "msr read
        // --json" it must be {"error": "INDEX is required", "exit": 2}, in any key order.
        EXPECT_EQ(doc, json({{"error", c.error}, {"exit", c.exitCode}})) << c.arguments;
        // The same reason in one line on stderr.
        const std::string tool = std::filesystem::path(c.tool).filename().string();
        // The match is exact: the tool's file name without directories, the reason and one
        // newline, so any further output on stderr fails the row.
        EXPECT_EQ(run.err, tool + ": " + c.error + "\n") << c.arguments;
    }
}

}  // namespace
