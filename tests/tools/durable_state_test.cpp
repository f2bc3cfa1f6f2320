// The state folder survives a power cut at every point of every state file's write: a run is
// cut at the N-th write point (the temporary file flushed, renamed, the folder flushed) for
// every N the run passes, and the folder then loads again and holds the state from before the
// run or the state after it, never a mix that does not load.
#include <csignal>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "run_tool.h"

namespace {

using nlohmann::json;
using testing_support::MakeBoardStateDir;
using testing_support::ReadText;
using testing_support::RunTool;
using testing_support::ToolRun;

// Three points per file: a run that writes two files passes six.
constexpr int kPointsPerFile = 3;

ToolRun Tunelink(const std::string& state, const std::string& arguments) {
    return RunTool(TUNELINK_TOOL, "--state '" + state + "' " + arguments);
}

struct Command {
    const char* name;
    std::string arguments;  // run with the cut
    // The folder (and the run's own output file) after the cut: empty when sound.
    std::string (*check)(const std::string& state, const std::string& output);
};

std::string FastBootOldOrNew(const std::string& state, const std::string&) {
    const ToolRun get = Tunelink(state, "--json get 'Fast Boot'");
    if (get.exitCode != 0)
        return "the folder does not load: " + get.err;
    const int value = json::parse(get.out).value("value", -1);
    return value == 0 || value == 1 ? "" : "Fast Boot reads " + std::to_string(value);
}

std::string ProfileWholeOrAbsent(const std::string& state, const std::string& output) {
    if (std::string problem = FastBootOldOrNew(state, output); !problem.empty())
        return problem;
    if (!std::filesystem::exists(output))
        return "";
    const json doc = json::parse(ReadText(output), nullptr, false);
    return !doc.is_discarded() && doc.contains("items") ? "" : "the saved profile is cut short";
}

class DurableState : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { root_ = testing_support::MakeTempDir("tl_durable_"); }
    static void TearDownTestSuite() { std::filesystem::remove_all(root_); }

    // Cut the run at every point it passes; the number of points it passed.
    static int CutAtEveryPoint(const Command& command) {
        for (int cut = 1;; ++cut) {
            const std::string state = MakeBoardStateDir("tl_durable_state_");
            const std::string profile = root_ + "/cut.json";
            const std::string output = root_ + "/saved.json";
            std::filesystem::remove(output);
            std::ofstream(profile) << json{{"faults", {{"power_loss_at_write", cut}}}};
            const ToolRun run = Tunelink(state, "--board '" + profile + "' " + command.arguments);
            if (run.exitCode == 0) {
                std::filesystem::remove_all(state);
                return cut - 1;
            }
            EXPECT_EQ(run.exitCode, 128 + SIGKILL) << command.name << " cut " << cut << run.err;
            EXPECT_EQ(command.check(state, output), "") << command.name << " cut at point " << cut;
            std::filesystem::remove_all(state);
            if (run.exitCode != 128 + SIGKILL || cut > 100)
                return -1;
        }
    }

    static std::string root_;
};

std::string DurableState::root_;

TEST_F(DurableState, AStoredSettingSurvivesACutAtEveryWritePoint) {
    const int points =
        CutAtEveryPoint({"set --store", "set 'Fast Boot' 1 --store", FastBootOldOrNew});
    // The variable store and the volatile state are written.
    EXPECT_GE(points, 2 * kPointsPerFile);
    EXPECT_EQ(points % kPointsPerFile, 0);
}

TEST_F(DurableState, ASavedProfileIsWholeOrAbsentAtEveryWritePoint) {
    const int points =
        CutAtEveryPoint({"save", "save '" + root_ + "/saved.json'", ProfileWholeOrAbsent});
    EXPECT_GE(points, kPointsPerFile);
    EXPECT_EQ(points % kPointsPerFile, 0);
}

// The last point of a cut run is the folder flushed: the new value is there.
TEST_F(DurableState, ACutAfterTheLastFlushKeepsTheChange) {
    const std::string state = MakeBoardStateDir("tl_durable_state_");
    ASSERT_EQ(Tunelink(state, "set 'Fast Boot' 1 --store").exitCode, 0);
    EXPECT_EQ(json::parse(Tunelink(state, "--json get 'Fast Boot'").out).value("value", -1), 1);
    std::filesystem::remove_all(state);
}

}  // namespace
