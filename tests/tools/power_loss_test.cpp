// Power lost in every phase of an update: fwflash dies at the N-th flash request (a fault
// knob), the board is power-cycled, the flash can be read, and running the update again
// ends with the flash the update would have left without the cut: every host-writable
// region equal to the capsule, the variable store rebuilt, the board's own records kept.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "run_tool.h"

namespace {

using nlohmann::json;
using testing_support::ReadText;
using testing_support::RunTool;
using testing_support::ToolRun;

// POST codes the update writes to port 0x80 before each of its steps.
constexpr int kPostStart = 0xF0;
constexpr int kPostMain = 0xF8;
constexpr int kPostNvramBackup = 0xFA;
constexpr int kPostNvram = 0xFB;
constexpr int kPostSicf = 0xE1;

constexpr int kSmiFlashErase = 0x22;
constexpr int kSmiFlashBegin = 0x20;
constexpr int kSmiFlashEnd = 0x24;

constexpr uint32_t kSicfAreaOffset = 0x1064000;
constexpr uint32_t kSicfAreaSize = 0x4000;

// One flash request of the update: its number in the run (from 1), its SMI command and the
// POST code of the step it belongs to.
struct Request {
    uint64_t number;
    int command;
    int post;
};

std::vector<Request> FlashRequests(const std::string& hwLog) {
    std::vector<Request> requests;
    std::istringstream lines(ReadText(hwLog));
    std::string line;
    int post = -1;
    while (std::getline(lines, line)) {
        const json e = json::parse(line);
        const auto number = [](const json& v) {
            return static_cast<int>(std::stoul(v.get<std::string>(), nullptr, 0));
        };
        if (e["op"] == "port_write" && e["port"] == "0x80") {
            post = number(e["value"]);
        } else if (e["op"] == "smi" && e["port"] == "0xB2") {
            const int command = number(e["value"]);
            if (command >= kSmiFlashBegin && command <= kSmiFlashEnd)
                requests.push_back({requests.size() + 1, command, post});
        }
    }
    return requests;
}

class PowerLoss : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        root_ = testing_support::MakeTempDir("tl_power_loss_");
        const std::string healthy = NewState("healthy");
        capsule_ = root_ + "/new.cap";
        ASSERT_EQ(
            Boardsim(healthy, "make-capsule '" + capsule_ + "' --change FV_MAIN --change FV_DATA")
                .exitCode,
            0);
        const std::string log = root_ + "/healthy.jsonl";
        auto update = Fwflash(
            healthy, "--hw-log '" + log + "' update -y --allow-reinstall '" + capsule_ + "'");
        ASSERT_EQ(update.exitCode, 0) << update.err;
        requests_ = FlashRequests(log);
        expected_ = ReadFlash(healthy, "healthy");
        variables_ = Boardsim(healthy, "var list --json").out;
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(root_); }

    static ToolRun Boardsim(const std::string& state, const std::string& arguments) {
        return RunTool(BOARDSIM_TOOL, "--state '" + state + "' " + arguments);
    }
    static ToolRun Fwflash(const std::string& state, const std::string& arguments) {
        return RunTool(FWFLASH_TOOL, "--state '" + state + "' " + arguments);
    }
    static std::string NewState(const std::string& name) {
        const std::string state = root_ + "/" + name;
        EXPECT_EQ(Boardsim(state, "init").exitCode, 0);
        return state;
    }
    // The chip as it is (boardsim reads it directly; fwflash read is checked on its own).
    static std::string ReadFlash(const std::string& state, const std::string& name) {
        const std::string out = root_ + "/" + name + ".bin";
        auto read = Boardsim(state, "flash dump '" + out + "'");
        EXPECT_EQ(read.exitCode, 0) << name << ": " << read.err;
        return ReadText(out);
    }

    // The number of the request `at` (0 first, -1 last, else the middle) of the step with
    // POST code `post`, counting only `command` requests when it is not 0.
    static uint64_t Cut(int post, int at, int command = 0) {
        std::vector<uint64_t> numbers;
        for (const auto& r : requests_) {
            if (r.post == post && (command == 0 || r.command == command))
                numbers.push_back(r.number);
        }
        EXPECT_FALSE(numbers.empty()) << "no request in step 0x" << std::hex << post;
        if (numbers.empty())
            return 0;
        return at == 0 ? numbers.front() : at < 0 ? numbers.back() : numbers[numbers.size() / 2];
    }

    // Cut the power at request `cut`, power-cycle, read, update again; what differs.
    static std::string CutAndRecover(const std::string& name, uint64_t cut) {
        std::ostringstream problems;
        const std::string state = NewState(name);
        const std::string profile = root_ + "/" + name + ".json";
        std::ofstream(profile) << json{{"flash_services", {{"power_loss_at_request", cut}}}};
        auto cutRun = Fwflash(
            state, "--board '" + profile + "' update -y --allow-reinstall '" + capsule_ + "'");
        // The shell reports a process killed by SIGKILL as 128 + 9.
        if (cutRun.exitCode != 128 + SIGKILL)
            problems << "the cut run did not die (exit " << cutRun.exitCode << ")\n";
        if (cutRun.out.find("successfully") != std::string::npos)
            problems << "the cut run reported success\n";
        if (Boardsim(state, "power-cycle").exitCode != 0)
            problems << "power-cycle failed\n";
        auto readAfterCut = Fwflash(state, "read '" + root_ + "/" + name + "-after-cut.bin'");
        if (readAfterCut.exitCode != 0)
            problems << "fwflash read after the power cycle failed: " << readAfterCut.err << "\n";
        auto again = Fwflash(state, "update -y --allow-reinstall '" + capsule_ + "'");
        if (again.exitCode != 0)
            problems << "the second update failed: " << again.out << again.err << "\n";
        const std::string flash = ReadFlash(state, name + "-recovered");
        if (flash.size() != expected_.size()) {
            problems << "flash of " << flash.size() << " bytes\n";
            return problems.str();
        }
        for (size_t at = 0; at < flash.size(); at += 0x1000) {
            if (flash.compare(at, 0x1000, expected_, at, 0x1000) != 0) {
                problems << "block 0x" << std::hex << at << " differs from a healthy update\n";
                break;
            }
        }
        const std::string sicf = flash.substr(kSicfAreaOffset, kSicfAreaSize);
        for (const char* record : {"OA3K", "MACA", "SSID"}) {
            if (sicf.find(record) == std::string::npos)
                problems << "record " << record << " is gone\n";
        }
        if (Boardsim(state, "var list --json").out != variables_)
            problems << "the variables differ from a healthy update\n";
        if (Boardsim(state, "reg read cmos 0x6E").out != "0x0\n")
            problems << "the update-in-progress mark is still set\n";
        return problems.str();
    }

    static inline std::string root_, capsule_, expected_, variables_;
    static inline std::vector<Request> requests_;
};

TEST_F(PowerLoss, InEveryPhaseAnUpdateRunAgainCompletesWithRecordsAndStoreIntact) {
    ASSERT_FALSE(requests_.empty());
    const std::pair<const char*, uint64_t> cuts[] = {
        {"before-first-erase", Cut(kPostStart, 0, kSmiFlashErase)},
        {"variable-store-erase", Cut(kPostStart, 1, kSmiFlashErase)},
        {"mid-fv-main", Cut(kPostMain, 1)},
        {"sicf", Cut(kPostSicf, 1)},
        {"restore-backup-store", Cut(kPostNvramBackup, 1)},
        {"last-block", Cut(kPostNvram, -1)},
    };
    std::vector<std::future<std::string>> runs;
    for (const auto& [name, cut] : cuts) {
        runs.push_back(std::async(std::launch::async, [name = std::string(name), cut = cut] {
            return CutAndRecover(name, cut);
        }));
    }
    for (size_t i = 0; i < runs.size(); ++i)
        EXPECT_EQ(runs[i].get(), "") << cuts[i].first << " (request " << cuts[i].second << ")";
}

}  // namespace
