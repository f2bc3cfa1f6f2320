// tunelink power, dry runs of presets, tuning profiles (save / apply) and batches, as users run
// them: each command a new process over one state folder.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "board/board.h"
#include "run_tool.h"

namespace {

using nlohmann::json;
using testing_support::RunTool;
using testing_support::ToolRun;

// Runs the tool as a user would and checks exit codes, JSON, text and what later runs read back.
// Tests of power sampling use this helper, mostly with a board profile written by the fixture, and
// need nothing kept between runs. Tests of dry runs, profiles and batches go through the fixture's
// OnState, so that a change made by one process can be seen, or shown to be absent, by the next
// one through GetText. The state folder must therefore be set up before the first OnState call,
// which SetUp does.
ToolRun Tunelink(const std::string& arguments) {
    return RunTool(TUNELINK_TOOL, arguments);
}

class TunelinkPower : public ::testing::Test {
  protected:
    // The board state sits in a subfolder, apart from the profiles and scripts that the tests
    // write beside it. The subfolder is created before InitState is given its path.
    void SetUp() override {
        dir_ = testing_support::MakeTempDir("tunelink_power");
        std::filesystem::create_directory(dir_ + "/state");
        board::Board::MakeDefault()->InitState(dir_ + "/state");
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // A run on the board kept in the test's state folder.
    ToolRun OnState(const std::string& arguments, const std::string& stdinFile = "/dev/null") {
        return RunTool(TUNELINK_TOOL, "--state '" + dir_ + "/state' " + arguments, stdinFile);
    }
    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = dir_ + "/" + name;
        // The unnamed stream is closed when the statement ends, so the text is on disk before a
        // tool process opens the returned path. A second call with the same name replaces the
        // file.
        std::ofstream(path) << text;
        return path;
    }
    // Reads an item in a new process, so it sees only what the state folder kept. It uses EXPECT
    // because ASSERT cannot be used in a function that returns a value; after a failed get the
    // caller still receives the output.
    std::string GetText(const std::string& item) {
        const ToolRun run = OnState("get '" + item + "'");
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return run.out;
    }
    // Each call overwrites the same board.json, so a test that loops over profiles must finish its
    // run before writing the next one.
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
        // The limits do not follow the package power in the profile: they are the same for all
        // three wattages.
        EXPECT_EQ(doc["tdp_watts"], 125.0);
        EXPECT_EQ(doc["pl1_watts"], 253.0);
        EXPECT_EQ(doc["pl2_watts"], 253.0);
        EXPECT_EQ(doc["pl1_enabled"], true);
        ASSERT_EQ(doc["samples"].size(), 3u);
        // 2^14 counts per joule: the first interval is exactly the time slept; later ones
        // also hold the tick-count read between them (one 100 us quantum).
        const double countsPerSecond = watts * 16384;
        // For 95 W the rate is 95 * 16384 = 1556480 counts per second, so half a second must give
        // 778240 counts, give or take one.
        EXPECT_NEAR(doc["samples"][0]["energy_counts"].get<double>(), countsPerSecond * 0.5, 1.0);
        for (const json& s : doc["samples"]) {
            // The band is centred 100 us above the half second and is 100 us wide each way, plus
            // one count: it accepts what 0.5 s to 0.5002 s would give. At 95 W that is about
            // 778239 to 778552 counts.
            EXPECT_NEAR(s["energy_counts"].get<double>(), countsPerSecond * 0.5001,
                        countsPerSecond * 0.0001 + 1)
                << watts;
            // Watts also depend on the measured time. An error of one millisecond in 500 is 0.2
            // percent, and the factor 0.0021 leaves just a little more than that.
            EXPECT_NEAR(s["package_watts"].get<double>(), watts, watts * 0.0021) << watts;
        }
    }
}

// Twenty samples of 10 ms end 200 ms after the start, within the tick count's millisecond:
// the reads between samples do not add up.
TEST_F(TunelinkPower, SamplesEndOnDeadlinesThatDoNotDrift) {
    const std::string board = Profile({{"rapl", {{"package_watts", 100}}}});
    const ToolRun run = Tunelink("power --json --interval 0.01 --count 20 --board '" + board + "'");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json doc = json::parse(run.out);
    ASSERT_EQ(doc["samples"].size(), 20u);
    // The sums expose drift that a single sample would hide: an extra 100 us in each of the 20
    // intervals would add 2 ms, well outside the 1.1 ms allowed below, and about 3277 counts
    // against a tolerance of 164.
    double seconds = 0, counts = 0;
    for (const json& s : doc["samples"]) {
        seconds += s["seconds"].get<double>();
        counts += s["energy_counts"].get<double>();
    }
    EXPECT_NEAR(seconds, 0.2, 0.0011);
    // 100 W at 2^14 counts per joule over 200 ms.
    EXPECT_NEAR(counts, 327680, 164);
}

TEST_F(TunelinkPower, CounterWrapInsideAnIntervalIsMeasured) {
    // The counter starts 65536 counts below the 32-bit wrap. At 100 W, or 1638400 counts per
    // second, it wraps after 0.04 s, early in the first interval.
    const std::string board =
        Profile({{"rapl", {{"package_watts", 100}, {"energy_counter_start", "0xFFFF0000"}}}});
    const ToolRun run = Tunelink("power --json --board '" + board + "'");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json doc = json::parse(run.out);
    // With no --interval given, the expected count is that of one second. The counter ends at
    // 1638400 - 65536 = 1572864, below its start, so the difference is right only when taken
    // modulo 2^32.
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
    // A zero interval or count is refused just like text that is not a number, with the usage exit
    // code 2.
    for (const char* args : {"power --interval 0", "power --count 0", "power --interval x"}) {
        EXPECT_EQ(Tunelink(args).exitCode, 2) << args;
    }
}

// --- dry runs --------------------------------------------------------------------------------

TEST_F(TunelinkPower, DryRunListsThePresetsWritesAndChangesNothing) {
    const ToolRun run = OnState("set 'Set Power Save C-state' 1 --dry-run --json");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json doc = json::parse(run.out);
    EXPECT_EQ(doc["dry_run"], true);
    const json& writes = doc["writes"];
    // The size must be asserted before indexing: a const json array is not extended on access, and
    // reading past its end is undefined behaviour.
    ASSERT_EQ(writes.size(), 16u);
    EXPECT_EQ(writes[0],
              (json{{"variable", "CpuSetup"}, {"offset", 10}, {"size", 1}, {"value", 1}}));
    EXPECT_EQ(writes[2],
              (json{{"variable", "CpuSetup"}, {"offset", 76}, {"size", 1}, {"value", 6}}));
    EXPECT_EQ(writes[9],
              (json{{"variable", "SaSetup"}, {"offset", 891}, {"size", 1}, {"value", 3}}));
    EXPECT_EQ(writes[15]["offset"], 0x58);
    EXPECT_EQ(GetText("Package C State Limit"), "255\n");  // the state folder kept nothing

    // In the expected register value, 200 W is 1600 eighths of a watt, 0x640, and with the enable
    // bit 15 it becomes 0x8640. That pattern stands in both 32-bit halves, so both power limits
    // would change together.
    const ToolRun limit = OnState("set 'PPT Limit[W]' 200W --dry-run");
    ASSERT_EQ(limit.exitCode, 0) << limit.err;
    EXPECT_NE(limit.out.find("MSR 0x610 = 0x0042864000DC8640"), std::string::npos) << limit.out;
    EXPECT_EQ(GetText("PPT Limit[W]"), "253W (index 253)\n");
}

// --- profiles -----------------------------------------------------------------------------------

TEST_F(TunelinkPower, SavedProfileAppliedBackInCreationOrder) {
    const std::string profile = dir_ + "/profile.json";
    ASSERT_EQ(OnState("save '" + profile + "'").exitCode, 0);
    json doc = json::parse(testing_support::ReadText(profile));
    EXPECT_EQ(doc["format"], "tunelink-profile");
    std::vector<std::string> names;
    // Names are collected first so that both loops below can search one list: the first group must
    // be in the saved profile, the second must not.
    for (const json& item : doc["items"]) names.push_back(item["name"]);
    for (const char* kept : {"CPU C states", "Hot Plug 6", "AI Overclocking", "PPT Limit[W]"})
        EXPECT_NE(std::find(names.begin(), names.end(), kept), names.end()) << kept;
    for (const char* left : {"Set Power Save C-state", "PPT Value[W]", "Item flag", "PPT PS Flag"})
        EXPECT_EQ(std::find(names.begin(), names.end(), left), names.end()) << left;

    // A profile of two settings, listed against creation order.
    const std::string edited = Write(
        "edited.json", json{{"format", "tunelink-profile"},
                            {"version", 1},
                            {"items",
                             {{{"id", "0x0B070064"}, {"value", 1}},
                              {{"id", "0x0B070061"}, {"name", "CPU C states"}, {"value", 1}}}}}
                           .dump());
    // The edited profile gives one item by id alone and the other by id and name, so the name is
    // optional. The dry run comes first, and the 255 read after it is also the "from" value
    // expected of the real run.
    const ToolRun dry = OnState("apply '" + edited + "' --dry-run --json");
    ASSERT_EQ(dry.exitCode, 0) << dry.err;
    EXPECT_EQ(GetText("CPU C states"), "255\n");

    const ToolRun run = OnState("apply '" + edited + "' --store --json");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json result = json::parse(run.out);
    ASSERT_EQ(result["items"].size(), 2u);
    // The file lists 0x0B070064 first, yet the result starts with 0x0B070061, so apply sorts the
    // items instead of following the file.
    EXPECT_EQ(result["items"][0]["name"], "CPU C states");  // created before "Native ASPM"
    EXPECT_EQ(result["items"][0]["from"], 255);
    EXPECT_EQ(result["items"][0]["result"], 1);
    EXPECT_EQ(result["items"][1]["name"], "Native ASPM");
    EXPECT_EQ(GetText("CPU C states"), "1\n");
    EXPECT_EQ(GetText("Native ASPM"), "1\n");
}

// In each case the first item is valid and would set "CPU C states" to 1, and only the second is
// bad. If apply wrote items while still checking them, that first value would be stored and the
// 255 check would fail.
TEST_F(TunelinkPower, ApplyChecksTheWholeProfileBeforeSettingAnything) {
    struct Case {
        const char* why;
        json items;
    } cases[] = {
        {"unknown item",
         {{{"id", "0x0B070061"}, {"value", 1}}, {{"id", "0x7F000001"}, {"value", 1}}}},
        {"wrong name",
         {{{"id", "0x0B070061"}, {"value", 1}},
          {{"id", "0x0B070064"}, {"name", "ASPM"}, {"value", 1}}}},
        {"off range",
         {{{"id", "0x0B070061"}, {"value", 1}}, {{"id", "0x0B060081"}, {"value", 5000}}}},
        {"not a setting",
         {{{"id", "0x0B070061"}, {"value", 1}}, {{"id", "0x0B060055"}, {"value", 1}}}},
    };
    for (const Case& c : cases) {
        const std::string path =
            Write("bad.json",
                  json{{"format", "tunelink-profile"}, {"version", 1}, {"items", c.items}}.dump());
        const ToolRun run = OnState("apply '" + path + "' --store");
        EXPECT_EQ(run.exitCode, 2) << c.why;
        EXPECT_FALSE(run.err.empty()) << c.why;
        EXPECT_EQ(GetText("CPU C states"), "255\n") << c.why;  // nothing half-written
    }
    // Broken JSON and a missing file end with the same exit code as a profile with bad items.
    EXPECT_EQ(OnState("apply '" + Write("x.json", "[1") + "' --store").exitCode, 2);
    EXPECT_EQ(OnState("apply '" + dir_ + "/missing.json' --store").exitCode, 2);
}

TEST_F(TunelinkPower, ApplyAsksBeforeChangingTheRunningHardware) {
    const std::string path =
        Write("limit.json", json{{"format", "tunelink-profile"},
                                 {"version", 1},
                                 {"items", {{{"id", "0x0B060081"}, {"value", 200}}}}}
                                .dump());
    // "PPT Limit[W]" programs the processor at once: off a terminal that needs -y.
    EXPECT_EQ(OnState("apply '" + path + "' --store").exitCode, 2);
    EXPECT_EQ(GetText("PPT Limit[W]"), "253W (index 253)\n");
    // The same file and options now succeed, so -y alone made the difference; the refused run
    // before it left the limit at 253 W.
    const ToolRun run = OnState("apply '" + path + "' --store -y");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(GetText("PPT Limit[W]"), "200W (index 200)\n");
}

// --- batches ------------------------------------------------------------------------------------

TEST_F(TunelinkPower, BatchRunsItsLinesInOneAttach) {
    // "System Performance" lives in the library: only lines of one run see what was set.
    const std::string lines = Write("lines.txt",
                                    "# one attach\n"
                                    "set 'System Performance' 7\n"
                                    "get 'System Performance'\n"
                                    "\n"
                                    "get 'No Such Item'\n"
                                    "set \"CPU C states\" 1 --store\n"
                                    "describe 0x0B060081\n"
                                    "frobnicate\n");
    const ToolRun run = OnState("batch", lines);
    EXPECT_EQ(run.exitCode, 2);  // the worst line
    EXPECT_NE(run.out.find("7\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("PPT Limit[W]"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("line 5:"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("line 8:"), std::string::npos) << run.err;
    // A new process attaches afresh and finds 0, since the 7 lasted only as long as the batch run;
    // the value set with --store is still there.
    EXPECT_EQ(GetText("System Performance"), "0\n");
    EXPECT_EQ(GetText("CPU C states"), "1\n");
}

}  // namespace
