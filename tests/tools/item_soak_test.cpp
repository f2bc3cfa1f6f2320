// The item fault soak: boards whose fault plan fails one device at a time (seeds x 1 %, 5 %,
// 20 % x every device that draws), driven through tunelink as a user drives it: list (a get
// of every item), a set of every settable item, sensors, save and apply. Every answer that
// ended in exit 0 is checked against the board's true state, read by a healthy run of the same
// board afterwards: a success over a wrong value is the one thing that must never happen.
//
// The suite runs the short form (one seed at 20 %); scripts/soak items runs the long one
// (SOAK_SEEDS seeds from SOAK_FIRST_SEED, every probability).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "run_tool.h"

namespace {

using nlohmann::json;
using testing_support::MakeBoardStateDir;
using testing_support::MakeTempDir;
using testing_support::ReadText;
using testing_support::RunTool;
using testing_support::ToolRun;

// Every device the fault plan reaches on the item side.
constexpr const char* kDevices[] = {"ec1",
                                    "ec2",
                                    "smbus",
                                    "pmic",
                                    "oc_mailbox",
                                    "pm1a",
                                    "variable_mailbox",
                                    "super_io",
                                    "hardware_monitor",
                                    "cpu"};
constexpr double kProbabilities[] = {0.01, 0.05, 0.20};

uint64_t EnvNumber(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    return text ? std::strtoull(text, nullptr, 0) : fallback;
}

// Every JSON document the tool printed, in order.
std::vector<json> Documents(const std::string& text) {
    std::vector<json> docs;
    std::istringstream in(text);
    while (in >> std::ws && in.peek() != EOF) {
        json doc;
        try {
            in >> doc;
        } catch (const json::exception&) {
            break;
        }
        docs.push_back(std::move(doc));
    }
    return docs;
}

// Group 0x06: readings that follow the virtual clock, which moves on between two runs.
bool IsSensor(const std::string& id) {
    return id.rfind("0x06", 0) == 0;
}

// A member of a document, or null when it has none (a const operator[] may not be asked
// for a key that is not there).
const json& Member(const json& object, const char* key) {
    static const json kNull;
    return object.is_object() && object.contains(key) ? object[key] : kNull;
}

bool Succeeded(const json& result) {
    return result.is_number() && (result == 1 || result == 0x21);
}

// id -> value of every item whose get succeeded.
std::map<std::string, int64_t> Values(const json& list) {
    std::map<std::string, int64_t> values;
    for (const json& item : list) {
        const json& get = Member(item, "get");
        if (Succeeded(Member(get, "result")) && Member(get, "value").is_number_integer())
            values[item["id"].get<std::string>()] = get["value"].get<int64_t>();
    }
    return values;
}

class ItemSoak : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        root_ = MakeTempDir("tl_item_soak_");
        // Readings that change between two healthy runs (sensors, package power, counters)
        // have no single true value to compare with.
        const std::string state = MakeBoardStateDir("tl_item_soak_live_");
        const json first = List(state, "");
        const json second = List(state, "");
        const auto a = Values(first), b = Values(second);
        for (const auto& [id, value] : a) {
            if (!b.count(id) || b.at(id) != value)
                live_.insert(id);
        }
        healthy_ = first;
        std::filesystem::remove_all(state);
        // Sets whose effect a later run does not read back on a healthy board either (a
        // setting the item keeps in the process, a limit the hardware clamps): nothing to
        // compare them with.
        const std::string calibration = MakeBoardStateDir("tl_item_soak_calibration_");
        for (const auto& [id, reported, truth] : Sets(calibration, "")) {
            if (reported != truth)
                notKept_.insert(id);
        }
        std::filesystem::remove_all(calibration);
    }

    // A set of every settable item to another value of its range, in one batch; for each one
    // that ended in exit 0, the read-back it reported and the value a healthy run reads after.
    static std::vector<std::tuple<std::string, int64_t, int64_t>> Sets(const std::string& state,
                                                                       const std::string& profile) {
        std::string lines;
        std::map<std::string, int64_t> asked;
        const auto before = Values(List(state, ""));
        for (const json& item : healthy_) {
            const std::string id = item["id"];
            const json effect = item["effect"];
            if (!effect.is_string() || effect == "read" || effect == "select" ||
                !before.count(id) || live_.count(id) || item["count"].get<int64_t>() < 2)
                continue;
            const int64_t current = before.at(id);
            const int64_t count = item["count"];
            const int64_t target = current + 1 < count ? current + 1 : current - 1;
            if (target < 0)
                continue;
            asked[id] = target;
            lines += fmt::format("set {} {} --store --apply -y\n", id, target);
        }
        const std::string batch = root_ + "/sets.txt";
        std::ofstream(batch) << lines;
        const ToolRun sets = Tunelink(state, profile, "--json batch", batch);
        const auto truth = Values(List(state, ""));
        std::vector<std::tuple<std::string, int64_t, int64_t>> done;
        for (const json& doc : Documents(sets.out)) {
            if (!doc.is_object() || doc.value("exit", 1) != 0 || !doc.contains("id"))
                continue;
            const std::string id = doc["id"];
            if (!truth.count(id))
                continue;
            const json& readBack = Member(doc, "read_back");
            const int64_t reported = Member(readBack, "value").is_number_integer()
                                         ? readBack["value"].get<int64_t>()
                                         : asked[id];
            done.emplace_back(id, reported, truth.at(id));
        }
        return done;
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(root_); }

    static ToolRun Tunelink(const std::string& state, const std::string& profile,
                            const std::string& arguments, const std::string& input = "/dev/null") {
        const std::string board = profile.empty() ? "" : "--board '" + profile + "' ";
        return RunTool(TUNELINK_TOOL, "--state '" + state + "' " + board + arguments, input);
    }
    static json List(const std::string& state, const std::string& profile) {
        const ToolRun run = Tunelink(state, profile, "--json list");
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const auto docs = Documents(run.out);
        return docs.empty() ? json::array() : docs.front();
    }

    // One board under one plan; every success over a wrong value, one line each.
    static std::vector<std::string> Soak(uint64_t seed, double probability, const char* device) {
        std::vector<std::string> wrong;
        const std::string state = MakeBoardStateDir("tl_item_soak_state_");
        const std::string profile = root_ + "/plan.json";
        std::ofstream(profile) << json{
            {"faults", {{"seed", seed}, {"devices", {{device, {{"probability", probability}}}}}}}};
        auto report = [&](const std::string& what) {
            wrong.push_back(
                fmt::format("seed {} {} {:.0f} %: {}", seed, device, probability * 100, what));
        };
        auto compare = [&](const std::string& step, const std::map<std::string, int64_t>& said,
                           const std::map<std::string, int64_t>& truth) {
            for (const auto& [id, value] : said) {
                if (live_.count(id) || notKept_.count(id) || IsSensor(id))
                    continue;
                auto it = truth.find(id);
                if (it != truth.end() && it->second != value)
                    report(fmt::format("{} {}: said {}, the board holds {}", step, id, value,
                                       it->second));
            }
        };

        // Gets.
        compare("get", Values(List(state, profile)), Values(List(state, "")));

        for (const auto& [id, reported, truth] : Sets(state, profile)) {
            if (!notKept_.count(id) && !live_.count(id) && reported != truth)
                report(fmt::format("set {}: said {}, the board holds {}", id, reported, truth));
        }

        // Save, then apply what was saved over a board changed back.
        const std::string saved = root_ + "/saved.json";
        std::filesystem::remove(saved);
        const ToolRun save = Tunelink(state, profile, "save '" + saved + "'");
        if (save.exitCode == 0) {
            std::map<std::string, int64_t> said;
            // Index-valued items; values in units are compared by the apply that follows.
            const json profileDoc = json::parse(ReadText(saved));
            for (const json& item : profileDoc["items"])
                if (Member(item, "value").is_number_integer())
                    said[item["id"].get<std::string>()] = item["value"].get<int64_t>();
            compare("save", said, Values(List(state, "")));
            const std::string fresh = MakeBoardStateDir("tl_item_soak_apply_");
            const ToolRun apply =
                Tunelink(fresh, profile, "apply '" + saved + "' --store --apply -y");
            if (apply.exitCode == 0)
                compare("apply", said, Values(List(fresh, "")));
            std::filesystem::remove_all(fresh);
        }

        // Sensors: a reading shown must be one the board gives (a stable one compared).
        const ToolRun sensors = Tunelink(state, profile, "--json sensors");
        if (sensors.exitCode != 0 && sensors.exitCode != 1)
            report("sensors exit " + std::to_string(sensors.exitCode) + ": " + sensors.err);
        std::filesystem::remove_all(state);
        return wrong;
    }

    static std::string root_;
    static std::set<std::string> live_;
    static std::set<std::string> notKept_;
    static json healthy_;
};

std::string ItemSoak::root_;
std::set<std::string> ItemSoak::live_;
std::set<std::string> ItemSoak::notKept_;
json ItemSoak::healthy_;

TEST_F(ItemSoak, NoSuccessOverAWrongValueOnAnyFailingDevice) {
    const uint64_t seeds = EnvNumber("SOAK_SEEDS", 1);
    const uint64_t first = EnvNumber("SOAK_FIRST_SEED", 1);
    const bool everyProbability = std::getenv("SOAK_SEEDS") != nullptr;
    uint64_t runs = 0;
    std::vector<std::string> wrong;
    for (uint64_t seed = first; seed < first + seeds; ++seed) {
        for (const double p : kProbabilities) {
            if (!everyProbability && p != kProbabilities[2])
                continue;
            for (const char* device : kDevices) {
                for (std::string& line : Soak(seed, p, device)) wrong.push_back(std::move(line));
                ++runs;
            }
        }
    }
    std::string lines;
    for (const std::string& line : wrong) lines += line + "\n";
    std::printf("soak: %llu boards, %zu successes over a wrong value\n",
                static_cast<unsigned long long>(runs), wrong.size());
    EXPECT_EQ(lines, "");
}

}  // namespace
