// Tuning profiles: every setting the items hold, in units, as a JSON file that `save` writes
// and `apply` sets back in one attach; the change journal `undo` restores from holds the same
// settings. A setting is an item's value, a CPU internal voltage record, or, for the items
// that work on a selected core or V/F point, the value at one selection.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "item_view.h"
#include "voltage_record.h"

namespace tools {

inline constexpr const char* kProfileFormat = "tunelink-profile";
inline constexpr int kProfileVersion = 2;
inline constexpr int kProfileVersionValuesOnly = 1;  // still read
// A profile is a small file; anything larger is not one.
inline constexpr uintmax_t kMaxProfileBytes = 4 << 20;

// Whether the item holds a setting: a named value the item reads back and takes, not a
// sensor, a selection, an action that replays a preset, or an item whose set always fails.
bool InProfile(const ItemView& item);

struct Setting {
    uint32_t id = 0;
    std::string name;
    std::optional<int32_t> select;         // the core or V/F point, for the items that select one
    std::optional<int32_t> value;          // the status value
    std::optional<VoltageRecord> voltage;  // a CPU internal voltage or V/F point
    std::optional<std::string> lowSpeed;   // a low-speed switch: "on", "off:dc", "off:pwm"
    std::optional<std::vector<uint32_t>> sources;  // a fan's temperature sources (select: fan)

    bool SameValue(const Setting& other) const {
        return value == other.value && voltage == other.voltage && lowSpeed == other.lowSpeed &&
               sources == other.sources;
    }
    bool SameKey(const Setting& other) const { return id == other.id && select == other.select; }
};

class FanRecord;

// What the board holds now: every setting of the items (in creation order, each selected core
// or V/F point in turn; the selections are left as they were). A setting that cannot be read
// is left out and named in `unread`.
struct BoardSettings {
    std::vector<Setting> settings;
    std::vector<std::string> unread;
};
// `only`, when given, chooses the items by id; `items` are all the registered ones (a selected
// item's select among them). The fan switches and sources come from `fans`, for the fans
// tunelink set since power-on.
BoardSettings ReadSettings(const std::vector<ItemView>& items, const FanRecord& fans,
                           const std::function<bool(uint32_t)>& only = nullptr);

// One setting's key as text: "Performance Core Ratio" or "Performance Core Ratio, core 3".
std::string SettingLabel(const Setting& setting);
// The value in the item's units: "57x (index 17)", "adaptive, target auto, offset -50mV".
std::string SettingText(const ItemView& item, const Setting& setting);

// The profile entry of a setting, and back. An entry that is not one gives the reason
// (naming `where`, its path in the file).
nlohmann::ordered_json SettingJson(const ItemView& item, const Setting& setting);

// Changes the settings (all of one item's selections together, selects before the values
// they select) with `operation` for value items, and reads each back: one outcome per
// setting, in the order given.
struct SettingOutcome {
    Setting wanted;
    int32_t result = 0;               // the item's answer to the set
    std::optional<Setting> readBack;  // what the item reports afterwards
};
// A fan switch or sources set is kept in `fans`.
std::vector<SettingOutcome> WriteSettings(const std::vector<ItemView>& items,
                                          const std::vector<Setting>& settings, uint32_t operation,
                                          FanRecord& fans);

// How a write ended, as the line for it says it: what the item reports afterwards when that
// is what was asked (`ok`), else why not ("refused, result 0 (failed)", "asked 60x, the item
// reports 57x").
struct OutcomeText {
    bool ok;
    std::string text;
};
OutcomeText DescribeOutcome(const ItemView& item, const SettingOutcome& outcome);

// The operation bits a setting of this item is written with when none are asked for: the
// stored setting for `boot`; the running hardware for `now` and for `now/boot`, whose get
// reads the running value; both for an item of no known effect.
uint32_t DefaultOperation(const ItemView& item);

// The board a profile was saved on, as its ACPI tables name it.
struct BoardIdentity {
    std::string model;     // OEM id and OEM table id of the DSDT: "KELT Q880GYRE"
    std::string firmware;  // the DSDT's OEM revision: "0x01072009"
};
BoardIdentity ReadBoardIdentity();

struct Profile {
    BoardIdentity board;
    std::vector<Setting> settings;
};

// A profile file, every key checked: it must be a regular file of at most kMaxProfileBytes;
// an unknown key is refused with its path unless `ignoreUnknown`. Entries are matched against
// the registered `items`. Throws UsageError with one line naming the file and the cause.
Profile ReadProfile(const std::string& path, const std::vector<ItemView>& items,
                    bool ignoreUnknown);
// The same for a profile's text (an upload); `path` names it in messages.
Profile ProfileFromText(const std::string& text, const std::string& path,
                        const std::vector<ItemView>& items, bool ignoreUnknown);

// What `apply` does with a profile, for every front end (the command, the web page): the
// settings that differ are planned and checked (`warn` is told of a profile of another model
// that `force` applies), `confirm` is asked once when some would change the running hardware
// (false: nothing is set), then they are set and read back.
struct ApplyRequest {
    std::string label;  // the file, as messages and the document name it
    bool store = false;
    bool apply = false;
    bool dryRun = false;
    bool force = false;  // a profile of another board model
};
struct ApplyReport {
    int exitCode = 0;               // kExitOk, or kExitRefused when a setting failed or was cancelled
    bool cancelled = false;         // `confirm` said no: nothing was set
    std::vector<std::string> lines;     // one per setting, then the summary, as the command prints
    nlohmann::ordered_json doc;         // the document of `apply --json`
};
struct CommonOptions;
ApplyReport ApplyProfile(CommonOptions& common, const std::vector<ItemView>& items,
                         const Profile& profile, const ApplyRequest& request,
                         const std::function<void(const std::string& warning)>& warn,
                         const std::function<bool(const std::string& question)>& confirm);

// The entries of a profile's "items" list (or of a journal entry), each checked as ReadProfile
// checks them; `where` names the list in messages.
std::vector<Setting> SettingsFromJson(const nlohmann::json& list,
                                      const std::vector<ItemView>& items, const std::string& where,
                                      bool ignoreUnknown);

// The text of a regular file of at most kMaxProfileBytes; UsageError naming the cause.
std::string ReadSmallFile(const std::string& path);

// The profile document of `settings`.
nlohmann::ordered_json ProfileJson(const BoardIdentity& board, const std::vector<ItemView>& items,
                                   const std::vector<Setting>& settings);

// The registered item of an id among `items`; null when none.
const ItemView* ItemById(const std::vector<ItemView>& items, uint32_t id);

}  // namespace tools
