// The Super I/O, its hardware monitor and the processor's MSRs failing, as a user of the tools
// sees it: each fault knob (fixed, or the fault plan failing every draw) against the same
// command on a healthy board, with the exit, the reason and what the board's access log shows.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "run_tool.h"

namespace {

using nlohmann::json;
using testing_support::ReadText;
using testing_support::RunTool;
using testing_support::ToolRun;

json Plan(const char* device) {
    return {{"faults", {{"devices", {{device, {{"probability", 1.0}}}}}}}};
}

class DeviceFaults : public ::testing::Test {
  protected:
    void SetUp() override { root_ = testing_support::MakeTempDir("tl_device_faults_"); }
    void TearDown() override { std::filesystem::remove_all(root_); }

    // A run on a throwaway board of `overlay` (none: the default board), its log in log_.
    ToolRun Run(const char* tool, const json& overlay, const std::string& arguments) {
        std::string board;
        if (!overlay.is_null()) {
            const std::string profile = root_ + "/profile.json";
            std::ofstream(profile) << overlay.dump();
            board = "--board '" + profile + "' ";
        }
        const std::string logFile = root_ + "/hw.jsonl";
        std::filesystem::remove(logFile);
        const ToolRun run = RunTool(tool, board + "--hw-log '" + logFile + "' " + arguments);
        log_ = std::filesystem::exists(logFile) ? ReadText(logFile) : "";
        return run;
    }

    std::string root_, log_;
};

TEST_F(DeviceFaults, EachKnobFailsTheCommandThatReachesItAndNamesTheItem) {
    struct Case {
        const char* why;
        json overlay;
        const char* tool;
        const char* arguments;
        const char* reason;    // in stderr
        const char* logShows;  // a line of the access log, or nullptr
        const char* logLacks;  // a fragment no line may hold, or nullptr
    };
    const json keyIgnored = {{"super_io", {{"entry_key_ignored", true}}}};
    const json monitorSilent = {{"hardware_monitor", {{"no_answer", true}}}};
    const json noRingMsr = {{"cpu", {{"msr", {{"0x620", nullptr}}}}}};
    const Case cases[] = {
        {"entry key ignored", keyIgnored, TUNELINK_TOOL, "fans --low-speed AUX1=on -y",
         R"(set "AUX1 Fan Low Speed Control Switch" (0x040D005D) failed)",
         R"("op":"port_read","port":"0x2F","size":1,"value":"0xFF")",
         R"("op":"port_write","port":"0x2F","size":1,"value":"0x8"})"},
        {"plan: key not taken", Plan("super_io"), TUNELINK_TOOL, "fans --low-speed AUX1=on -y",
         R"(set "AUX1 Fan Low Speed Control Switch" (0x040D005D) failed)",
         R"("op":"port_read","port":"0x2F","size":1,"value":"0xFF")", nullptr},
        {"monitor not answering", monitorSilent, TUNELINK_TOOL, "fans --sources AUX1=CPU -y",
         R"(set "GYRE Multi Source Switch" (0x040D002B) failed)",
         R"("op":"port_read","port":"0x296","size":1,"value":"0xFF")",
         R"("op":"port_write","port":"0x296")"},
        {"plan: monitor busy", Plan("hardware_monitor"), TUNELINK_TOOL,
         "fans --sources AUX1=CPU -y", R"(set "GYRE Multi Source Switch" (0x040D002B) failed)",
         R"("op":"port_read","port":"0x296","size":1,"value":"0xFF")",
         R"("op":"port_write","port":"0x296")"},
        {"ring ratio MSR absent, get", noRingMsr, TUNELINK_TOOL, R"(get "CPU Cache Ratio")",
         R"(get "CPU Cache Ratio" (0x030600FD) failed)",
         R"("op":"msr_read","msr":"0x620","value":"0x0","fault":"#GP")", nullptr},
        // The set reads the register it would write back: nothing is written over the fault.
        {"ring ratio MSR absent, set", noRingMsr, TUNELINK_TOOL,
         R"(set "CPU Cache Ratio" 40 --apply -y)", R"(set "CPU Cache Ratio" (0x030600FD) failed)",
         R"("op":"msr_read","msr":"0x620","value":"0x0","fault":"#GP")",
         R"("op":"msr_write","msr":"0x620")"},
        // The constructor's probe of MSR 0xCE failed: the item is built unavailable.
        {"plan: every MSR access faults", Plan("cpu"), TUNELINK_TOOL,
         R"(get "Performance Core Ratio")", R"(get "Performance Core Ratio" (0x03060013) failed)",
         R"("op":"msr_read","msr":"0xCE","value":"0x0","fault":"#GP")", nullptr},
        {"plan: RAPL reads fault", Plan("cpu"), TUNELINK_TOOL, "power",
         "the processor refused a RAPL register read (#GP)",
         R"("op":"msr_read","msr":"0x606","value":"0x0","fault":"#GP")", nullptr},
        {"boardsim on an MSR the part lacks", nullptr, BOARDSIM_TOOL, "msr read 0x1B0",
         "MSR 0x1B0: the processor raised #GP (it has no such register)",
         R"("op":"msr_read","msr":"0x1B0","value":"0x0","fault":"#GP")", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const ToolRun faulted = Run(c.tool, c.overlay, c.arguments);
        EXPECT_EQ(faulted.exitCode, 1) << faulted.err;
        EXPECT_NE(faulted.err.find(c.reason), std::string::npos) << faulted.err;
        if (c.logShows) {
            EXPECT_NE(log_.find(c.logShows), std::string::npos);
        }
        if (c.logLacks) {
            EXPECT_EQ(log_.find(c.logLacks), std::string::npos);
        }
        if (c.overlay.is_null())
            continue;
        // The same command on a healthy board succeeds and shows none of it.
        const ToolRun healthy = Run(c.tool, nullptr, c.arguments);
        EXPECT_EQ(healthy.exitCode, 0) << healthy.err;
        EXPECT_EQ(log_.find(R"("fault":"#GP")"), std::string::npos);
    }
}

// A reading whose register the processor refuses is N/A in list, null under --json, while the
// rest of the catalogue reads as on a healthy board.
TEST_F(DeviceFaults, AnItemOnARefusedMsrReadsNotAvailable) {
    const auto listed = [&](const json& overlay) {
        const ToolRun run = Run(TUNELINK_TOOL, overlay, "--json list");
        EXPECT_EQ(run.exitCode, 0) << run.err;
        for (const json& item : json::parse(run.out)) {
            if (item["name"] == "CPU Cache Ratio")
                return item["get"];
        }
        return json();
    };
    const json healthy = listed(nullptr);
    EXPECT_EQ(healthy["value"], 39);
    EXPECT_EQ(healthy["text"], "47x (index 39)");
    const json refused = listed({{"cpu", {{"msr", {{"0x620", nullptr}}}}}});
    EXPECT_EQ(refused["result"], 0);
    EXPECT_TRUE(refused["value"].is_null());
    EXPECT_TRUE(refused["text"].is_null());
}

}  // namespace
