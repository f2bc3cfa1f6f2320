// tunelink batch refuses a bad line with its number and the reason, in the tool's own words,
// and runs nothing of it; the good lines around it run.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "run_tool.h"

namespace {

using testing_support::RunTool;

// Runs the tool's batch command as its own process, feeds it a short script from a file and
// compares exit code, output and error text exactly. The first test puts one malformed line
// between two good ones, so both the refusal and the survival of its neighbours show in a single
// run. The second spells one item name in several quoting styles and expects the same value back.
TEST(TunelinkBatch, ABadLineIsRefusedWithItsNumberAndNotRun) {
    struct Case {
        const char* line;
        const char* says;  // the whole stderr line after "tunelink: line 2: "
    };
    // The unclosed-quote cases differ only in the quote character, which the message must repeat;
    // the two help cases expect a hint that fits where the option stood.
    const Case cases[] = {
        {"set \"Fast Boot 1 --store", "the quote \" is not closed; the line was not run"},
        {"set 'Fast Boot 1 --store", "the quote ' is not closed; the line was not run"},
        {"set \"Fast Boot\" 1 --store \\", "a backslash ends the line"},
        {"--help",
         "--help asks for help, which a batch line does not give: tunelink COMMAND "
         "--help shows the options"},
        {"set \"Fast Boot\" -h",
         "-h asks for help, which a batch line does not give: tunelink "
         "set --help shows the options"},
        {"frobnicate 1", "\"frobnicate\" is not a batch command: a line is get, set or describe"},
        {"apply profile.json", "\"apply\" is not a batch command: a line is get, set or describe"},
        {"get", "ITEM is required"},
        {"set \"Fast Boot\" 1 --store extra", "The following argument was not expected: extra"},
    };
    const std::string dir = testing_support::MakeTempDir("tl_batch_");
    for (const Case& c : cases) {
        const std::string lines = dir + "/lines.txt";
        // The temporary stream closes at the end of this statement, so the script is complete on
        // disk before the tool starts.
        std::ofstream(lines) << "get \"Fast Boot\"\n" << c.line << "\nget 'Fast Boot'\n";
        const auto run = RunTool(TUNELINK_TOOL, "batch", lines);
        EXPECT_EQ(run.exitCode, 2) << c.line;
        EXPECT_EQ(run.err, std::string("tunelink: line 2: ") + c.says + "\n") << c.line;
        // Lines 1 and 3 ran, line 2 set nothing.
        EXPECT_EQ(run.out, "0 (Disabled)\n0 (Disabled)\n") << c.line;
    }
    std::filesystem::remove_all(dir);
}

TEST(TunelinkBatch, QuotedAndEscapedWordsNameTheSameItem) {
    const std::string dir = testing_support::MakeTempDir("tl_batch_");
    const std::string lines = dir + "/lines.txt";
    std::ofstream(lines) << "set Fast\\ Boot Auto --store\n"
                         << "get 'Fast Boot'\n"
                         << "get \"Fast Boot\"\n"
                         << "get \"Fast\\ Boot\"\n";
    const auto run = RunTool(TUNELINK_TOOL, "batch", lines);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Four script lines give four output lines: set prints its result too, and a backslash escapes
    // a space inside double quotes as well as outside.
    EXPECT_EQ(run.out, "1 (Auto)\n1 (Auto)\n1 (Auto)\n1 (Auto)\n");
    std::filesystem::remove_all(dir);
}

}  // namespace
