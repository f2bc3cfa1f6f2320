// tunelink as its users run it.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "run_tool.h"

namespace {

using testing_support::RunTool;
using testing_support::ToolRun;

// Starts tunelink through a helper that adds no options of its own, and judges each run by its
// exit code, stdout and stderr. The exit codes follow one pattern: 0 for success, 1 when an item
// answers with a result such as not supported, and 2 when the request itself is refused. No run is
// given a state folder, so no test builds on what another one set. The tests that need a profile
// or a log file keep it in a temporary folder of their own and remove that at the end.
ToolRun Tunelink(const std::string& arguments) {
    return RunTool(TUNELINK_TOOL, arguments);
}

TEST(TunelinkTool, ListJsonShowsGroup00Descriptors) {
    auto run = Tunelink("list --json");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    auto doc = nlohmann::json::parse(run.out);
    ASSERT_TRUE(doc.is_array());
    ASSERT_GE(doc.size(), 6u);
    EXPECT_EQ(doc[0]["id"], "0x000600A0");
    EXPECT_TRUE(doc[0]["name"].is_null());
    EXPECT_EQ(doc[1]["name"], "Item flag");
    EXPECT_EQ(doc[1]["flags"], "0x40000000");
    EXPECT_EQ(doc[1]["get"]["result"], 1);
    // The value is a JSON number while id and flags are hexadecimal strings; 0x40 is the same 64
    // that the ExitCodes test expects from get.
    EXPECT_EQ(doc[1]["get"]["value"], 0x40);
    EXPECT_EQ(doc[4]["name"], "New CPU Installed");
    EXPECT_EQ(doc[4]["step"], 1);
    EXPECT_EQ(doc[4]["count"], 2);
    EXPECT_EQ(doc[5]["id"], "0x0006000C");
}

TEST(TunelinkTool, TraceShowsStartUpLinesWithCrLf) {
    auto run = Tunelink("--trace list");
    ASSERT_EQ(run.exitCode, 0);
    const std::string first = "to initialize item 000600A0\r\nregister item 000600A0\r\n";
    EXPECT_EQ(run.err.substr(0, first.size()), first);
    // Each item writes both of its lines before the next one starts. If the first text were
    // missing, find would give npos, the largest size_t, and the comparison would fail.
    EXPECT_LT(run.err.find("register item 000600A0"), run.err.find("to initialize item 00060001"));
}

TEST(TunelinkTool, ExitCodes) {
    struct Case {
        const char* arguments;
        int exitCode;
        const char* mustSay;
        const char* mustNotSay = nullptr;
    } cases[] = {
        {"get 0x00060001", 0, "64"},
        {"get \"Item flag\"", 0, "64"},
        {"set 0x00060001 5", 1, "result 2 (not supported)"},
        {"get \"Enter Bios Setting\"", 1, "result 2 (not supported)"},
        {"set 0x00060001 5 --store --apply", 1, "result 2"},
        {"get 0x12345678", 2, "no item"},
        {"get \"No such item\"", 2, "no item"},
        {"get 268959747", 2, "hexadecimal"},
        {"get \"fast boot\"", 2, "did you mean \"Fast Boot\"?"},
        {"set 0x00060001 five", 2, "not a number"},
        {"frobnicate", 2, ""},
        {"--board /nonexistent/profile.json list", 2, "cannot read board profile"},
        // A value is one 32-bit word; a larger negative number is not cut to fit.
        {"set 0x10080003 -99999999999 --store", 2, "does not fit in 32 bits"},
        // Every set checks the index now that it passes the bits the effect calls for.
        {"set 0x10080003 -2147483648", 2, "index -2147483648 is outside 0 to 1"},
        {"set 0x10080003 0xFFFFFFFF", 2, "index -1 is outside 0 to 1"},
        {"set 0x10080003 -2147483648 --operation 0", 2, "outside 0 to 1"},
        {"set 0x10080003 0x100000000 --store", 2, "does not fit in 32 bits"},
        {"set 0x10080003 99999999999999999999999 --store", 2, "does not fit in 32 bits"},
        {"set 0x10080003 +1 --store", 2, "not a number"},
        {"set 0x10080003 ' 1' --store", 2, "not a number"},
        // Without --store or --apply a stored setting is stored (its effect is boot).
        {"set \"Fast Boot\" 1", 0, "1 (Auto)", "note"},
        {"set \"Fast Boot\" 1 --store", 0, "1 (Auto)", "note"},
        // Bits that leave the stored setting alone are said to change nothing.
        {"set \"Fast Boot\" 1 --apply", 0, "operation 0x2 changes nothing of \"Fast Boot\""},
        {"set \"Fast Boot\" 1 --operation 0", 0, "operation 0x0 changes nothing"},
        {"set \"Fast Boot\" 1 --operation 1 --store", 2, "leave out --store and --apply"},
        // The global options may follow the command.
        {"get 0x00060001 --trace", 0, "to initialize item 000600A0\r\n"},
        {"list --board /nonexistent/profile.json", 2, "cannot read board profile"},
        {"get 0x00060001 --hw-log /nonexistent/dir/hw.jsonl", 2, "--hw-log"},
    };
    for (const auto& c : cases) {
        auto run = Tunelink(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments << "\n" << run.err;
        EXPECT_NE((run.out + run.err).find(c.mustSay), std::string::npos) << c.arguments;
        if (c.mustNotSay) {
            EXPECT_EQ((run.out + run.err).find(c.mustNotSay), std::string::npos) << c.arguments;
        }
    }
}

TEST(TunelinkTool, ProfileWithUnknownKeyIsRefusedNamingIt) {
    const std::string dir = testing_support::MakeTempDir("tl_profile_");
    const std::string profile = dir + "/board.json";
    // This is well-formed JSON, so the refusal comes from the key and not from the parser. The
    // message has to give the path through the nested objects, not just the last name.
    std::ofstream(profile) << R"({"cpu": {"msrs": {}}})";
    auto run = Tunelink("--board '" + profile + "' list");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("cpu.msrs"), std::string::npos) << run.err;
    std::filesystem::remove_all(dir);
}

TEST(TunelinkTool, HardwareLogIsJsonLines) {
    const std::string dir = testing_support::MakeTempDir("tl_hwlog_");
    const std::string log = dir + "/hw.jsonl";
    auto run = Tunelink("--hw-log '" + log + "' get 0x00060001");
    ASSERT_EQ(run.exitCode, 0);
    std::istringstream lines(testing_support::ReadText(log));
    std::string line;
    size_t debugLines = 0;
    while (std::getline(lines, line)) {
        // Every line has to be a complete document, since parse throws on a broken one and so
        // fails the test.
        auto entry = nlohmann::json::parse(line);
        ASSERT_TRUE(entry.contains("op"));
        if (entry["op"] == "debug")
            ++debugLines;
    }
    EXPECT_GE(debugLines, 12u);  // two start-up lines per item of group 0x00
    std::filesystem::remove_all(dir);
}

}  // namespace
