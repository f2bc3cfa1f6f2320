// tunelink power and the power items through the tool, as users run them.
#include <fstream>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "run_tool.h"

namespace {

using nlohmann::json;
using testing_support::RunTool;
using testing_support::ToolRun;

// Runs the power command as a separate process and compares what it prints with the power that a
// board profile asks for. Tests that need a certain draw write a profile with the fixture's
// Profile, hand its path to --board, and work out the expected energy counts from the watts. The
// others run without a profile and check the text or the exit code.
ToolRun Tunelink(const std::string& arguments) {
    return RunTool(TUNELINK_TOOL, arguments);
}

class TunelinkPower : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = testing_support::MakeTempDir("tunelink_power"); }
    // The file name is fixed, so each call in a test replaces the profile before it. The temporary
    // stream closes at the end of its statement, which completes the file before the tool is
    // started.
    std::string Profile(const json& profile) {
        const std::string path = dir_ + "/board.json";
        std::ofstream(path) << profile.dump();
        return path;
    }
    std::string dir_;
};

TEST_F(TunelinkPower, JsonReportsTheProfilePackagePowerAndTheLimits) {
    for (double watts : {95.0, 180.5, 12.25}) {
        const std::string board = Profile({{"rapl", {{"package_watts", watts}}}});
        const ToolRun run =
            Tunelink("power --json --interval 0.5 --count 3 --board '" + board + "'");
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const json doc = json::parse(run.out);
        EXPECT_EQ(doc["tdp_watts"], 125.0);
        EXPECT_EQ(doc["pl1_watts"], 253.0);
        EXPECT_EQ(doc["pl2_watts"], 253.0);
        EXPECT_EQ(doc["pl1_enabled"], true);
        ASSERT_EQ(doc["samples"].size(), 3u);
        // 2^14 counts per joule: the first interval is exactly the time slept; later ones
        // also hold the tick-count read between them (one 100 us quantum).
        const double countsPerSecond = watts * 16384;
        // At 95 W this is 95 * 16384 * 0.5 = 778240 counts, give or take one.
        EXPECT_NEAR(doc["samples"][0]["energy_counts"].get<double>(), countsPerSecond * 0.5, 1.0);
        for (const json& s : doc["samples"]) {
            // One band serves the first interval and the longer later ones: centred on 0.5001 s
            // and 0.0001 s wide each way, it takes in 0.5000 to 0.5002 s, plus one count.
            EXPECT_NEAR(s["energy_counts"].get<double>(), countsPerSecond * 0.5001,
                        countsPerSecond * 0.0001 + 1)
                << watts;
            EXPECT_NEAR(s["package_watts"].get<double>(), watts, watts * 0.0021) << watts;
        }
    }
}

TEST_F(TunelinkPower, CounterWrapInsideAnIntervalIsMeasured) {
    const std::string board =
        Profile({{"rapl", {{"package_watts", 100}, {"energy_counter_start", "0xFFFF0000"}}}});
    const ToolRun run = Tunelink("power --json --board '" + board + "'");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json doc = json::parse(run.out);
    // The counter starts 0x10000 = 65536 counts below the 32-bit wrap, and one second at 100 W
    // adds 100 * 16384 = 1638400, so it wraps inside the first interval. A difference not taken
    // modulo 2^32 would be far off.
    EXPECT_NEAR(doc["samples"][0]["energy_counts"].get<double>(), 1638400, 1.0);
}

TEST_F(TunelinkPower, TextShowsLimitsAndOneLinePerSample) {
    const ToolRun run = Tunelink("power --count 2");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("TDP 125 W   PL1 253 W (enabled)   PL2 253 W (enabled)"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("95.0"), std::string::npos) << run.out;
}

TEST_F(TunelinkPower, BadIntervalOrCountIsAUsageError) {
    for (const char* args : {"power --interval 0", "power --count 0", "power --interval x"}) {
        EXPECT_EQ(Tunelink(args).exitCode, 2) << args;
    }
}

}  // namespace
