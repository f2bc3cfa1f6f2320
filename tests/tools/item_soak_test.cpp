// The item fault soak: boards whose fault plan fails one device at a time (seeds x 1 %, 5 %,
// 20 % x every device that draws), driven through tunelink as a user drives it: list (a get
// of every item), a set of every settable item, save, apply and sensors. Every answer that
// ended in exit 0 is checked against the board's true state, read with `boardsim inspect`
// (the 64-bit boardsim reading the board the 32-bit tunelink left) and decoded with the
// hardware's own layouts (board_truth.cpp), in the item's index and, for items in units, in
// units within the item's resolution. A success over a wrong value is the one thing that must
// never happen.
//
// Items the inspected board does not decide (the graphics ratio, whose source is the
// graphics MMIO; the low-speed switches, read from a GPIO pad; the items that keep their value
// in the process or answer a constant) are compared with a healthy run of the same board
// afterwards; sensors, which follow the virtual clock, with healthy readings within a band.
//
// The suite runs the short form (one seed at 20 %); scripts/soak items runs the long one
// (SOAK_SEEDS seeds from SOAK_FIRST_SEED, every probability).
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "board_truth.h"
#include "run_tool.h"

// A build of one width reads the board with its own boardsim only.
#ifndef BOARDSIM64_TOOL
#define BOARDSIM64_TOOL BOARDSIM_TOOL
#endif

namespace {

using nlohmann::json;
using testing_support::BoardTruth;
using testing_support::MakeBoardStateDir;
using testing_support::MakeTempDir;
using testing_support::PhysicalOfText;
using testing_support::ReadText;
using testing_support::RunTool;
using testing_support::ToolRun;
using testing_support::TrueValue;
using testing_support::TrueVoltage;
using testing_support::VoltageTruth;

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

// How far a sensor may move beyond the healthy readings taken just before and just after
// the faulted run, in the unit's base (°C, RPM, mV): a temperature swings over twice its drift
// within one period (±4 °C at most on this board) and the faulted run may land anywhere in
// it; a fan spinning up after power-on heads for its target speed (about 60 % above its start
// on this board) while the faulted run's waits advance the clock, which a run that changes
// nothing else does not keep. A reading nobody read (0, 65535 RPM, -1 °C, 3.551 V) lies
// outside.
struct SensorBand {
    const char* unit;
    double absolute;
    double below;  // relative, under the lower reading
    double above;  // relative, over the higher one
};
constexpr SensorBand kSensorBands[] = {
    {"\u00b0C", 9.0, 0, 0}, {"RPM", 50, 0.10, 0.75}, {"V", 50, 0, 0}};

// Empty when reading `shown` lies within the band around `before` and `after` (each as
// tunelink prints them, "43°C", "905 RPM", "1.252V"); else what the board gives.
std::string SensorDisagreement(const std::string& shown, const std::string& before,
                               const std::string& after) {
    const auto a = PhysicalOfText(shown);
    const auto low = PhysicalOfText(before);
    const auto high = PhysicalOfText(after);
    if (!a || !low || !high)
        return "";
    for (const SensorBand& band : kSensorBands) {
        if (after.find(band.unit) == std::string::npos)
            continue;
        const double lowest = std::min(*low, *high), highest = std::max(*low, *high);
        if (*a < lowest - band.absolute - band.below * std::fabs(lowest) ||
            *a > highest + band.absolute + band.above * std::fabs(highest))
            return before == after ? after : before + " to " + after;
    }
    return "";
}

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

std::string Text(const json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump();
}

bool Succeeded(const json& result) {
    return result.is_number() && (result == 1 || result == 0x21);
}

// What one run said of an item: its index and the text it showed.
struct Said {
    int64_t value;
    std::string text;
};

// id -> what the get of every item whose get succeeded said.
std::map<std::string, Said> Values(const json& list) {
    std::map<std::string, Said> values;
    for (const json& item : list) {
        const json& get = Member(item, "get");
        if (Succeeded(Member(get, "result")) && Member(get, "value").is_number_integer())
            values[item["id"].get<std::string>()] = {get["value"].get<int64_t>(),
                                                     Text(Member(get, "text"))};
    }
    return values;
}

// The key of a saved entry: its id, with the core or V/F point it holds.
std::string EntryKey(const json& entry) {
    std::string key = entry["id"].get<std::string>();
    if (Member(entry, "core").is_number_integer())
        key += fmt::format("#{}", entry["core"].get<int>());
    if (Member(entry, "point").is_number_integer())
        key += fmt::format("@{}", entry["point"].get<int>());
    return key;
}

// The true state of one board: decoded from boardsim inspect where the board decides the
// item, else what a healthy run of the same board reads.
struct Truth {
    std::map<std::string, TrueValue> board;
    std::map<std::string, TrueVoltage> voltages;
    std::map<std::string, Said> healthy;

    // Empty when a shown voltage ({"mode", "target_mv", "offset_mv"}, as far as it has them)
    // is the one the mailbox holds for `key`, or the board does not decide it.
    std::string VoltageDisagreement(const std::string& key, const json& shown) const {
        auto it = voltages.find(key);
        if (it == voltages.end())
            return "";
        const TrueVoltage& v = it->second;
        const bool wrong = (!v.mode.empty() && Member(shown, "mode") != v.mode) ||
                           (!v.mode.empty() && Member(shown, "target_mv") != v.targetMv) ||
                           Member(shown, "offset_mv") != v.offsetMv;
        return wrong ? fmt::format("{}target {}mV, offset {}mV",
                                   v.mode.empty() ? "" : v.mode + ", ", v.targetMv, v.offsetMv)
                     : "";
    }

    // Empty when `value` / `text` (what a run said of `id`) agrees; else the board's side.
    std::string Disagreement(const std::string& id, std::optional<int64_t> value,
                             const std::string& text) const {
        if (auto it = board.find(id); it != board.end()) {
            const TrueValue& truth = it->second;
            if (value && truth.index && *value != *truth.index)
                return fmt::format("index {}", *truth.index);
            const auto shown = PhysicalOfText(text);
            if (shown && truth.physical &&
                std::fabs(*shown - *truth.physical) > truth.resolution / 2 + 1e-6)
                return fmt::format("{:g} in the unit's base", *truth.physical);
            return "";
        }
        if (auto it = healthy.find(id); it != healthy.end()) {
            if (value && *value != it->second.value)
                return fmt::format("index {} ({})", it->second.value, it->second.text);
            const auto shown = PhysicalOfText(text), real = PhysicalOfText(it->second.text);
            if (shown && real && std::fabs(*shown - *real) > 1e-6)
                return it->second.text;
        }
        return "";
    }
};

class ItemSoak : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        root_ = MakeTempDir("tl_item_soak_");
        // Readings that change between two healthy runs (package power, counters) have no
        // single true value to compare with.
        const std::string state = MakeBoardStateDir("tl_item_soak_live_");
        const json first = List(state, "");
        const auto a = Values(first), b = Values(List(state, ""));
        for (const auto& [id, said] : a) {
            if (!b.count(id) || b.at(id).value != said.value)
                live_.insert(id);
        }
        healthy_ = first;
        std::filesystem::remove_all(state);
        // Sets whose effect the board does not keep on a healthy board either (a setting the
        // item keeps in the process): nothing to compare them with.
        const std::string calibration = MakeBoardStateDir("tl_item_soak_calibration_");
        for (const auto& [id, wrong] : Sets(calibration, "")) notKept_.insert(id);
        std::filesystem::remove_all(calibration);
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
    static json Inspect(const char* boardsim, const std::string& state) {
        const ToolRun run = RunTool(boardsim, "--state '" + state + "' inspect --json");
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const auto docs = Documents(run.out);
        return docs.empty() ? json::object() : docs.front();
    }
    static Truth TruthOf(const std::string& state) {
        const json inspect = Inspect(BOARDSIM64_TOOL, state);
        return {BoardTruth(inspect), VoltageTruth(inspect), Values(List(state, ""))};
    }
    // The key of an item's voltage in a list: V/F Point Voltage shows the point selected, 0
    // in a new process.
    static std::string VoltageKey(const std::string& id) {
        return id == "0x03060042" ? id + "@0" : id;
    }

    // What is wrong with the read-back a set reported (its --json document), against the
    // board right after it; empty when nothing is.
    static std::string ReadBackDisagreement(const json& output, const Truth& truth) {
        const std::string id = output["id"];
        const json& readBack = Member(output, "read_back");
        if (readBack.is_array()) {
            // A ratio set on every core reads back each core's ratio.
            for (const json& core : readBack) {
                if (!Succeeded(Member(core, "result")) || !Member(core, "core").is_number())
                    continue;
                const std::string key = fmt::format("{}#{}", id, core["core"].get<int>());
                const std::string said = Text(Member(core, "text"));
                if (auto real = truth.Disagreement(key, std::nullopt, said); !real.empty())
                    return fmt::format("core {} said {}, the board holds {}",
                                       core["core"].get<int>(), said, real);
            }
            return "";
        }
        if (Member(readBack, "offset_mv").is_number()) {
            const auto real = truth.VoltageDisagreement(VoltageKey(id), readBack);
            return real.empty() ? ""
                                : fmt::format("said {}, the board holds {}",
                                              Text(Member(readBack, "text")), real);
        }
        const bool answered = Succeeded(Member(readBack, "result"));
        const json& value = Member(readBack, "value");
        if (!answered && !value.is_null())
            return fmt::format("a read-back the item did not answer shows {}", value.dump());
        // Without a read-back the set claims what was asked, except for the items that read
        // back something else by design (a preset, a flag derived from other settings).
        if (!answered && otherReadBack_.count(id))
            return "";
        const std::string said =
            answered ? Text(Member(readBack, "text")) : Text(Member(output, "asked"));
        const json& index = answered ? value : Member(output, "value");
        const auto real = truth.Disagreement(
            id,
            index.is_number_integer() ? std::optional<int64_t>(index.get<int64_t>()) : std::nullopt,
            said);
        return real.empty() ? "" : fmt::format("said {}, the board holds {}", said, real);
    }

    // A set of every settable item to another value of its range, one run each, and each one
    // that ended in exit 0 with a read-back the board right after it belies: id -> what is
    // wrong. (One batch would let a later set that failed half-way change an item checked
    // only at the end.)
    static std::map<std::string, std::string> Sets(const std::string& state,
                                                   const std::string& profile) {
        std::map<std::string, std::string> wrong;
        size_t checked = 0;
        const auto before = Values(List(state, ""));
        for (const json& item : healthy_) {
            const std::string id = item["id"];
            const json effect = item["effect"];
            if (!effect.is_string() || effect == "read" || effect == "select" ||
                !before.count(id) || live_.count(id) || item["count"].get<int64_t>() < 2)
                continue;
            const int64_t current = before.at(id).value;
            const int64_t count = item["count"];
            const int64_t target = current + 1 < count ? current + 1 : current - 1;
            if (target < 0)
                continue;
            const ToolRun set = Tunelink(
                state, profile, fmt::format("--json set {} {} --store --apply -y", id, target));
            const auto docs = Documents(set.out);
            if (set.exitCode != 0 || docs.empty() || !Member(docs[0], "id").is_string())
                continue;
            const json inspect = Inspect(BOARDSIM64_TOOL, state);
            Truth truth{BoardTruth(inspect), VoltageTruth(inspect), {}};
            if (!truth.board.count(id) && !truth.voltages.count(VoltageKey(id))) {
                // Not decided by the inspected board: what a healthy run reads now.
                const auto got = Documents(Tunelink(state, "", "--json get " + id).out);
                if (!got.empty() && Member(got[0], "value").is_number_integer())
                    truth.healthy[id] = {got[0]["value"].get<int64_t>(),
                                         Text(Member(got[0], "text"))};
            }
            // On a healthy board: the items whose read-back is not what was asked.
            const json& readBack = Member(Member(docs[0], "read_back"), "value");
            if (profile.empty() && readBack.is_number_integer() && readBack != target)
                otherReadBack_.insert(id);
            if (auto what = ReadBackDisagreement(docs[0], truth); !what.empty())
                wrong[id] = what;
            ++checked;
        }
        if (!profile.empty())
            checked_["sets"] += checked;
        return wrong;
    }

    // Every saved setting against the board of `state`: id -> what is wrong.
    static std::vector<std::string> CompareSaved(const json& saved, const std::string& state,
                                                 const char* what) {
        const Truth truth = TruthOf(state);
        // What a healthy save of the same board holds, for the entries the inspected board
        // does not decide (the graphics ratio, the items that keep their value in the process).
        const std::string healthyFile = root_ + "/healthy_saved.json";
        std::filesystem::remove(healthyFile);
        std::map<std::string, json> healthySaved;
        if (Tunelink(state, "", "save '" + healthyFile + "'").exitCode == 0) {
            const json healthyDoc = json::parse(ReadText(healthyFile));
            for (const json& entry : Member(healthyDoc, "items"))
                healthySaved[EntryKey(entry)] = entry;
        }
        std::vector<std::string> wrong;
        for (const json& entry : Member(saved, "items")) {
            const std::string id = entry["id"], key = EntryKey(entry);
            if (live_.count(id) || notKept_.count(id))
                continue;
            ++checked_[what];
            const json& value = Member(entry, "value");
            std::string real;
            if (truth.voltages.count(key) && Member(entry, "voltage").is_object()) {
                real = truth.VoltageDisagreement(key, entry["voltage"]);
            } else if (truth.board.count(key)) {
                real = truth.Disagreement(key,
                                          value.is_number_integer()
                                              ? std::optional<int64_t>(value.get<int64_t>())
                                              : std::nullopt,
                                          Text(value));
            } else if (healthySaved.count(key)) {
                const json& other = healthySaved[key];
                if (Member(other, "value") != value ||
                    Member(other, "voltage") != Member(entry, "voltage"))
                    real = Text(Member(other, "text"));
            }
            if (!real.empty())
                wrong.push_back(fmt::format("{}: said {}, the board holds {}", key,
                                            Text(Member(entry, "text")), real));
        }
        return wrong;
    }

    // Each shown reading against a healthy one: one line per reading that is wrong.
    static std::vector<std::string> CompareSensors(const json& shown, const json& before,
                                                   const json& after) {
        auto text = [](const json& sensor) {
            const json& value = Member(sensor, "value");
            return value.is_number()
                       ? fmt::format("{}{}", value.get<double>(), Text(Member(sensor, "unit")))
                       : std::string();
        };
        std::map<std::string, std::string> first, last;
        for (const json& sensor : Member(before, "sensors"))
            first[Text(sensor["id"])] = text(sensor);
        for (const json& sensor : Member(after, "sensors")) last[Text(sensor["id"])] = text(sensor);
        std::vector<std::string> wrong;
        for (const json& sensor : Member(shown, "sensors")) {
            const std::string id = Text(Member(sensor, "id"));
            if (Member(sensor, "value").is_number())
                ++checked_["readings"];
            if (auto board = SensorDisagreement(text(sensor), first[id], last[id]); !board.empty())
                wrong.push_back(fmt::format("sensor {} ({}): shown {}, the board gives {}", id,
                                            Text(sensor["name"]), text(sensor), board));
        }
        return wrong;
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

        // Gets: every item the faulted list answered, and every item `get` answered (one
        // batch of a get line each); a sensor within its band of the healthy readings.
        {
            const auto before = Values(List(state, ""));
            const json list = List(state, profile);
            std::string lines;
            for (const json& item : healthy_)
                lines += "get " + item["id"].get<std::string>() + "\n";
            const std::string batch = root_ + "/gets.txt";
            std::ofstream(batch) << lines;
            // Each get that ended in exit 0, as a list shows it.
            json gets = json::array();
            for (const json& doc : Documents(Tunelink(state, profile, "--json batch", batch).out))
                for (const json& line : doc.is_array() ? doc : json::array())
                    if (Member(line, "exit") == 0 &&
                        Member(Member(line, "output"), "id").is_string())
                        gets.push_back({{"id", line["output"]["id"]}, {"get", line["output"]}});
            const Truth truth = TruthOf(state);
            for (const auto& [command, items] : {std::pair{"list", &list}, {"get", &gets}}) {
                for (const json& item : *items) {
                    const json& get = Member(item, "get");
                    if (!Succeeded(Member(get, "result")) && !Member(get, "value").is_null())
                        report(fmt::format("{} {}: a get the item did not answer shows {}", command,
                                           Text(item["id"]), get["value"].dump()));
                    if (!Succeeded(Member(get, "result")) || !Member(get, "offset_mv").is_number())
                        continue;
                    const std::string id = item["id"];
                    if (auto real = truth.VoltageDisagreement(VoltageKey(id), get); !real.empty())
                        report(fmt::format("{} {}: said {}, the board holds {}", command, id,
                                           Text(Member(get, "text")), real));
                }
                const auto said = Values(*items);
                checked_[command == std::string("list") ? "gets (list)" : "gets"] += said.size();
                for (const auto& [id, value] : said) {
                    std::string real;
                    if (IsSensor(id))
                        real = before.count(id) && truth.healthy.count(id)
                                   ? SensorDisagreement(value.text, before.at(id).text,
                                                        truth.healthy.at(id).text)
                                   : "";
                    else if (!live_.count(id))
                        real = truth.Disagreement(id, value.value, value.text);
                    if (!real.empty())
                        report(fmt::format("{} {}: said {}, the board holds {}", command, id,
                                           value.text, real));
                }
            }
        }

        for (const auto& [id, what] : Sets(state, profile)) {
            if (!notKept_.count(id))
                report(fmt::format("set {}: {}", id, what));
        }

        // Save, then apply what was saved to a fresh board.
        const std::string saved = root_ + "/saved.json";
        std::filesystem::remove(saved);
        if (Tunelink(state, profile, "save '" + saved + "'").exitCode == 0) {
            const json savedDoc = json::parse(ReadText(saved));
            for (const std::string& line : CompareSaved(savedDoc, state, "saved settings"))
                report("save " + line);
            const std::string fresh = MakeBoardStateDir("tl_item_soak_apply_");
            if (Tunelink(fresh, profile, "apply '" + saved + "' --store --apply -y").exitCode ==
                0) {
                for (const std::string& line : CompareSaved(savedDoc, fresh, "applied settings"))
                    report("apply " + line);
            }
            std::filesystem::remove_all(fresh);
        }

        // Sensors: a reading shown must be one the board gives, also when others failed (exit
        // 1, those shown as N/A).
        const auto before = Documents(Tunelink(state, "", "--json sensors").out);
        const ToolRun sensors = Tunelink(state, profile, "--json sensors");
        if (sensors.exitCode != 0 && sensors.exitCode != 1)
            report("sensors exit " + std::to_string(sensors.exitCode) + ": " + sensors.err);
        else {
            const auto shown = Documents(sensors.out);
            const auto after = Documents(Tunelink(state, "", "--json sensors").out);
            if (!shown.empty() && !before.empty() && !after.empty())
                for (const std::string& line : CompareSensors(shown[0], before[0], after[0]))
                    report(line);
        }
        // The board the faulted runs left reads the same in both widths.
        if (Inspect(BOARDSIM_TOOL, state) != Inspect(BOARDSIM64_TOOL, state))
            report("the 32-bit and the 64-bit boardsim inspect different boards");
        std::filesystem::remove_all(state);
        return wrong;
    }

    static std::string root_;
    static std::set<std::string> live_;
    static std::set<std::string> notKept_;
    static std::set<std::string> otherReadBack_;
    static json healthy_;
    // How many exit-0 answers of each kind the soak compared.
    static std::map<std::string, size_t> checked_;
};

std::string ItemSoak::root_;
std::set<std::string> ItemSoak::live_;
std::set<std::string> ItemSoak::notKept_;
std::set<std::string> ItemSoak::otherReadBack_;
json ItemSoak::healthy_;
std::map<std::string, size_t> ItemSoak::checked_;

// The decoded board agrees with a healthy run item by item, and both widths of boardsim read
// the same board: the truth the soak compares with is sound.
TEST_F(ItemSoak, TheDecodedBoardAgreesWithAHealthyRun) {
    const std::string state = MakeBoardStateDir("tl_item_soak_truth_");
    const json inspect64 = Inspect(BOARDSIM64_TOOL, state);
    EXPECT_EQ(Inspect(BOARDSIM_TOOL, state), inspect64);
    const auto board = BoardTruth(inspect64);
    const auto said = Values(healthy_);
    size_t compared = 0;
    for (const auto& [id, truth] : board) {
        if (id.find('#') != std::string::npos)
            continue;
        ASSERT_TRUE(said.count(id)) << id << " is decoded but the healthy list has no value";
        const Truth only{{{id, truth}}, {}, {}};
        EXPECT_EQ(only.Disagreement(id, said.at(id).value, said.at(id).text), "")
            << id << " said " << said.at(id).text;
        ++compared;
    }
    const auto voltages = VoltageTruth(inspect64);
    for (const json& item : healthy_) {
        const json& get = Member(item, "get");
        if (!Member(get, "offset_mv").is_number())
            continue;
        const std::string id = item["id"];
        const Truth only{{}, voltages, {}};
        ASSERT_TRUE(voltages.count(VoltageKey(id))) << id << " has no decoded voltage";
        EXPECT_EQ(only.VoltageDisagreement(VoltageKey(id), get), "")
            << id << " said " << get.dump();
        ++compared;
    }
    EXPECT_GE(compared, 65u);
    std::filesystem::remove_all(state);
}

// Each wrong answer a failing device used to give is caught, each right one passes: the
// default board holds DRAM VDD at 1.10 V (index 60), the core VRM rail at 1.25 V in fixed mode
// (index 130), the CPU load line at Level 3 (index 2), Fast Boot 0, C states 255, the
// Memory Controller rail at code 178 (1.1125 V) and the performance cores at 57x.
TEST_F(ItemSoak, TheCheckCatchesAWrongAnswer) {
    struct Case {
        const char* id;
        std::optional<int64_t> value;
        const char* text;
        bool wrong;
    };
    const Case cases[] = {
        {"0x030E0016", 0, "0.80V (index 0)", true},
        {"0x030E0016", 60, "1.10V (index 60)", false},
        {"0x03020027", 130, "125.00V (index 130)", true},  // the right index on a wrong scale
        {"0x03020027", 130, "1.25V (index 130)", false},
        {"0x0E080020", 7, "7", true},
        {"0x0E080020", 2, "2 (Level 3)", false},
        {"0x10080003", 1, "1 (Auto)", true},
        {"0x0B070061", 0, "0", true},
        {"0x03020032", 18, "1.1125V (index 18)", false},
        {"0x03020032", 18, "1.125V (index 18)", true},  // off by more than half a 6.25 mV step
        {"0x03060013#0", std::nullopt, "58x", true},
        {"0x03060013#7", std::nullopt, "57x", false},
    };
    const std::string state = MakeBoardStateDir("tl_item_soak_check_");
    const Truth truth = TruthOf(state);
    for (const Case& c : cases)
        EXPECT_EQ(truth.Disagreement(c.id, c.value, c.text).empty(), !c.wrong)
            << c.id << " said " << c.text;

    // A saved profile: a rail that says what it does not hold, a core ratio, a voltage mode and
    // a V/F point offset the mailbox does not have; the right entries pass.
    const json saved = json::parse(R"j({"items": [
        {"id": "0x030E0016", "value": "0.80V", "text": "0.80V (index 0)"},
        {"id": "0x030E0017", "value": "1.10V", "text": "1.10V (index 60)"},
        {"id": "0x03060015", "core": 5, "value": "47x", "text": "47x (index 25)"},
        {"id": "0x03060015", "core": 6, "value": "46x", "text": "46x (index 24)"},
        {"id": "0x10080004", "value": 1, "text": "1 (Fast Boot)"},
        {"id": "0x030D0022", "text": "override",
         "voltage": {"mode": "override", "target_mv": 1200, "offset_mv": 0}},
        {"id": "0x030D0026", "text": "adaptive, target auto, offset 0mV",
         "voltage": {"mode": "adaptive", "target_mv": 0, "offset_mv": 0}},
        {"id": "0x03060042", "point": 3, "text": "offset 0mV", "voltage": {"offset_mv": 0}},
        {"id": "0x03060042", "point": 4, "text": "offset -50mV", "voltage": {"offset_mv": -50}}]})j");
    std::string lines;
    for (const std::string& line : CompareSaved(saved, state, "settings")) lines += line + "\n";
    EXPECT_EQ(lines,
              "0x030E0016: said 0.80V (index 0), the board holds 1100 in the unit's base\n"
              "0x03060015#5: said 47x (index 25), the board holds 46 in the unit's base\n"
              "0x10080004: said 1 (Fast Boot), the board holds index 0\n"
              "0x030D0022: said override, the board holds adaptive, target 0mV, offset 0mV\n"
              "0x03060042@4: said offset -50mV, the board holds target 0mV, offset 0mV\n");

    // Readings nobody read: 65535 RPM, -1.0 °C, 3.551 V for sensors at 905 RPM, 42 °C, 1.252 V.
    const json shown = json::parse(R"j({"sensors": [
        {"id": "0x06040013", "name": "CPU Fan", "unit": "RPM", "value": 65535},
        {"id": "0x06030012", "name": "CPU", "unit": "\u00b0C", "value": -1.0},
        {"id": "0x06020011", "name": "CPU Core Voltage", "unit": "V", "value": 3.551},
        {"id": "0x06040050", "name": "CPU OPT Fan", "unit": "RPM", "value": 1110},
        {"id": "0x06030024", "name": "T Sensor", "unit": "\u00b0C", "value": null}]})j");
    const json healthy = json::parse(R"j({"sensors": [
        {"id": "0x06040013", "unit": "RPM", "value": 905},
        {"id": "0x06030012", "unit": "\u00b0C", "value": 42.0},
        {"id": "0x06020011", "unit": "V", "value": 1.252},
        {"id": "0x06040050", "unit": "RPM", "value": 1106},
        {"id": "0x06030024", "unit": "\u00b0C", "value": null}]})j");
    EXPECT_EQ(CompareSensors(shown, healthy, healthy).size(), 3u);
    std::filesystem::remove_all(state);
}

TEST_F(ItemSoak, NoSuccessOverAWrongValueOnAnyFailingDevice) {
    const uint64_t seeds = EnvNumber("SOAK_SEEDS", 1);
    const uint64_t first = EnvNumber("SOAK_FIRST_SEED", 1);
    const bool everyProbability = std::getenv("SOAK_SEEDS") != nullptr;
    uint64_t runs = 0;
    checked_.clear();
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
    std::string counts;
    for (const auto& [kind, count] : checked_)
        counts += fmt::format("{}{} {}", counts.empty() ? "" : ", ", count, kind);
    std::printf("soak: %llu boards, %zu successes over a wrong value (answers compared: %s)\n",
                static_cast<unsigned long long>(runs), wrong.size(), counts.c_str());
    EXPECT_EQ(lines, "");
}

}  // namespace
