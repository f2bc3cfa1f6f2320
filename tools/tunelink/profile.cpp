/*
 * Reads the board's settings from its items, turns them into a JSON profile and back, and writes
 * them with a read-back of what each item then holds. Saving runs from ReadSettings to
 * ProfileJson; loading runs from ReadProfile through ProfileFromText and SettingsFromJson to
 * EntryFromJson, which throws UsageError at the first bad entry, before WriteSettings is given
 * anything. InProfile is the gate both directions share. Core and V/F point items depend on a
 * separate select item, which ForEachSelection moves and puts back. Fan switches and fan sources
 * are taken from the FanRecord, not from an item's get.
 */
#include "profile.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <fmt/format.h>

#include "acpi.h"
#include "byte_order/little_endian.h"
#include "command.h"
#include "fan_record.h"
#include "os/os.h"

namespace tools {
namespace {

// Items that hold no setting a profile can put back, with the reason.
struct NotInProfile {
    uint32_t id;
    const char* why;
};
// InProfile consults this list last, after the item's name, flags and effect. A row therefore
// matters for an item those tests let through, and has no effect for one in kSelectedItems, which
// is accepted earlier.
constexpr NotInProfile kNotInProfile[] = {
    {0x09060001, "reads 2 whatever is stored"},             // "Customized ratio setting"
    {0x0B060024, "reads 1; a set stores a turbo profile"},  // "Set Turbo Profile"
    {0x0B060025, "a set writes the 21 fields of the AI optimized preset"},
    {0x0B060055, "a set writes the 16 options of a C-state preset"},
    {0x0B060083, "tells whether the limits in force are the defaults"},  // "PPT PS Flag"
    // The fan mode items report the mode the firmware settings give; their set is refused.
    {0x04060018, "reports the fan mode; a set answers result 2"},  // "CPU fan PWM-DC"
    {0x04070078, "reports the fan mode; a set answers result 2"},
    {0x04070068, "reports the fan mode; a set answers result 2"},
    {0x04070058, "reports the fan mode; a set answers result 2"},
    {0x04070048, "reports the fan mode; a set answers result 2"},
    {0x04070038, "reports the fan mode; a set answers result 2"},
    {0x04070008, "reports the fan mode; a set answers result 2"},
    {0x0406002C, "a temperature the host hands to the EC, not a setting"},  // "GPU Temperature"
    {0x0406002D, "a temperature the host hands to the EC, not a setting"},  // "DRAM Temperature"
    {0x0406002E, "reads 99; a set answers result 2"},                       // "Other Temperature"
    {0x10070002, "a get answers result 2; every set asks for the setup at the next boot"},
};

// Items that work on the core or V/F point their select item chose.
struct SelectedItem {
    uint32_t id;
    uint32_t selectId;
    const char* key;  // the entry's key for the selection
    // Also steers other code: a negative value makes WriteSettings write directly at each
    // selection, makes SelectionCount use the V/F limit, and makes RecordShape leave out mode and
    // target.
    int32_t commit;   // the select value that commits staged values; -1 for none
};
constexpr SelectedItem kSelectedItems[] = {
    {0x03060013, 0x030600F0, "core", 0xFF},  // "Performance Core Ratio"
    {0x03060015, 0x030600F5, "core", 0xFF},  // "Efficient Core Ratio"
    {0x03060042, 0x030600F6, "point", -1},   // "V/F Point Voltage"
};
// The ratio tables of the core ratio items hold eight cores.
constexpr int32_t kMaxSelections = 8;
// Upper bound for items without a commit value; SelectionCount applies it to the count the select
// item reports.
constexpr int32_t kMaxVfPoints = 16;

constexpr uint32_t kFlagHostAuxiliary = 0x40000000;  // headers, selects, library flags
constexpr uint32_t kFlagReadOnly = 0x20000000;       // a set changes nothing

// DSDT header fields naming the board and its firmware.
constexpr uint32_t kOemIdOffset = 10;
constexpr uint32_t kOemIdLength = 6;
constexpr uint32_t kOemTableIdOffset = 16;
constexpr uint32_t kOemTableIdLength = 8;
// Four little-endian bytes, 24 to 27, right after the table id in 16 to 23. The fields here all
// lie in the ACPI table header, so one size check covers them.
constexpr uint32_t kOemRevisionOffset = 24;
constexpr char kKernel32[] = "kernel32.dll";
constexpr char kFirmwareTableQuery[] = "GetSystemFirmwareTable";

// Gives a pointer into the static table, or null for an item that works without a select. Callers
// use the null to tell the two kinds apart.
const SelectedItem* SelectionOf(uint32_t id) {
    for (const SelectedItem& s : kSelectedItems) {
        if (s.id == id)
            return &s;
    }
    return nullptr;
}

// What shapes a voltage record's text: a V/F point (a selected item with no commit) has an
// offset only.
VoltageLimits RecordShape(uint32_t id) {
    const SelectedItem* selected = SelectionOf(id);
    VoltageLimits shape;
    // True for an item with no select and for one that commits; a selected item with commit -1
    // shows its offset alone.
    shape.hasModeAndTarget = selected == nullptr || selected->commit >= 0;
    return shape;
}

std::string Hex(uint32_t id) {
    return fmt::format("0x{:08X}", id);
}

// Sends a plain value with the buffer fields left zero. ForEachSelection passes operation 0 to
// move a select item, with neither the store nor the apply bit.
orkex::Status SetItemValue(const ItemView& item, int32_t value, uint32_t operation) {
    orkex::Status status{};
    status.value = value;
    status.operation = operation;
    return orkex::Set(item.trio, status);
}

// The number of selections an item's select offers.
int32_t SelectionCount(const ItemView& select, const SelectedItem& how) {
    const int32_t limit = how.commit < 0 ? kMaxVfPoints : kMaxSelections;
    // The count comes from the item, so it is forced into range: 24 on a core ratio select gives
    // 8, and a negative count gives 0, which means no selection is read or accepted.
    return std::clamp(select.descriptor.count, 0, limit);
}

// Reads one setting of `item` (at the selection its select holds now, for a selected item).
std::optional<Setting> ReadOne(const ItemView& item, std::optional<int32_t> select) {
    // Filled by position, so this list must follow the field order of Setting. Below, either the
    // voltage or the value is filled, never both, and later code picks its path by which one is
    // present.
    Setting s{item.descriptor.id, item.Name(), select, {}, {}, {}, {}};
    if (IsVoltageRecordItem(item.descriptor.id)) {
        const VoltageReading reading = ReadVoltageRecord(item);
        // No record means the read failed. The empty result lets ReadSettings list the item as
        // unread and leaves a written setting without a read-back.
        if (!reading.record)
            return std::nullopt;
        s.voltage = reading.record;
        return s;
    }
    const orkex::Status status = item.Get();
    if (!Succeeded(status.result))
        return std::nullopt;
    s.value = status.value;
    return s;
}

// Runs `body` with the item's select at each of `selections` in turn, and puts the select
// back as it was.
template <class Body>
void ForEachSelection(const ItemView& select, const std::vector<int32_t>& selections, Body&& body) {
    // Taken before the first move, since the select item is shared state: whatever it held must be
    // there again after the pass.
    const orkex::Status before = select.Get();
    for (int32_t index : selections) {
        SetItemValue(select, index, 0);
        body(index);
    }
    // When the first read failed there is no known value to go back to, so the select stays at the
    // last selection instead of receiving a meaningless one.
    if (Succeeded(before.result))
        SetItemValue(select, before.value, 0);
}

VoltageLimits LimitsOf(const ItemView& item) {
    return ReadVoltageRecord(item).limits;
}

// Always throws. Callers rely on that: the code after a Refuse runs only when the check passed,
// for example where EntryFromJson uses an item pointer it has just tested for null.
void Refuse(const std::string& where, const std::string& why) {
    throw UsageError(fmt::format("{}: {}", where, why));
}

// Keys of an object that are not in `known`, refused with their path.
void CheckKeys(const nlohmann::json& object, std::initializer_list<const char*> known,
               const std::string& where, bool ignoreUnknown) {
    // Callers make sure that the value is an object first. With ignoreUnknown set, extra keys pass
    // unseen, while the keys an entry needs are still checked elsewhere.
    if (ignoreUnknown)
        return;
    for (const auto& [key, value] : object.items()) {
        if (std::none_of(known.begin(), known.end(), [&](const char* k) { return key == k; }))
            Refuse(where, fmt::format("unknown key \"{}\" (--ignore-unknown accepts it)", key));
    }
}

// Settles which item the entry names, then reads the one shape that item takes: a low-speed
// switch, fan sources, a voltage record or a plain value. The member it fills in the Setting is
// what WriteSettings later chooses its write call by. Errors carry the path in `where`.
Setting EntryFromJson(const nlohmann::json& e, const std::vector<ItemView>& items,
                      const std::string& where, bool ignoreUnknown) {
    if (!e.is_object() || !e.contains("id") || !e["id"].is_string())
        Refuse(where, "an entry needs \"id\" (text)");
    CheckKeys(
        e,
        {"id", "name", "core", "point", "fan", "value", "voltage", "low_speed", "sources", "text"},
        where, ignoreUnknown);
    Setting s;
    s.id = static_cast<uint32_t>(ParseInteger(e["id"].get<std::string>(), where + ".id"));
    const ItemView* item = ItemById(items, s.id);
    if (item == nullptr)
        Refuse(where, fmt::format("item {} is not registered", Hex(s.id)));
    s.name = item->Name();
    // The name may be left out, but when given it must match the registered one. This catches an
    // id that stands for a different item on this board.
    if (e.contains("name") && (!e["name"].is_string() || e["name"] != item->Name())) {
        Refuse(where + ".name",
               fmt::format("item {} is \"{}\", not {}", Hex(s.id), item->Name(), e["name"].dump()));
    }
    if (!InProfile(*item))
        Refuse(where, fmt::format("\"{}\" is not a setting a profile sets", item->Name()));
    if (FanOfSwitchItem(s.id)) {
        // Tests the text by converting it once. WriteFanSetting converts it again and uses the
        // result without a test, so unknown text must stop here.
        if (!e.contains("low_speed") || !e["low_speed"].is_string() ||
            !LowSpeedBytes(e["low_speed"].get<std::string>()))
            Refuse(where, fmt::format("\"{}\" takes \"low_speed\": \"on\", \"off:dc\" or "
                                      "\"off:pwm\"",
                                      item->Name()));
        s.lowSpeed = e["low_speed"].get<std::string>();
        return s;
    }
    if (s.id == kMultiSourceItem) {
        // The unsigned test comes first, so a negative or fractional number never reaches the
        // size_t conversion.
        if (!e.contains("fan") || !e["fan"].is_number_unsigned() ||
            e["fan"].get<size_t>() >= kFanHeaderCount)
            Refuse(where + ".fan", "takes a fan number 0 to 6");
        // A missing key becomes a JSON null, which fails the array test and gets the same message
        // as a wrong type.
        const auto& list = e.value("sources", nlohmann::json());
        if (!list.is_array() || list.empty() || list.size() > kMaxFanSources)
            Refuse(where + ".sources", "takes one to three temperature sources");
        std::vector<uint32_t> sources;
        for (const auto& source : list) {
            if (!source.is_string())
                Refuse(where + ".sources", "a source is a sensor name or id (text)");
            // ParseFanSource knows nothing of the entry, so its message is thrown again with the
            // entry's path in front.
            try {
                sources.push_back(ParseFanSource(source.get<std::string>()));
            } catch (const UsageError& bad) {
                Refuse(where + ".sources", bad.what());
            }
        }
        // The fan number travels in `select` although this item has no select item. SettingLabel
        // and SettingJson look at `sources` to know that it means a fan.
        s.select = e["fan"].get<int32_t>();
        s.sources = sources;
        return s;
    }
    const SelectedItem* selected = SelectionOf(s.id);
    // Both keys are tried for each item, so a "point" on a core ratio is refused, and so is either
    // key on an item without a selection.
    for (const char* key : {"core", "point"}) {
        if (!e.contains(key))
            continue;
        if (selected == nullptr || std::string(selected->key) != key)
            Refuse(where + "." + key, fmt::format("\"{}\" has no {}", item->Name(), key));
        const auto& index = e[key];
        const ItemView* select = ItemById(items, selected->selectId);
        // An unregistered select item counts as 0 selections, which refuses any index. With a
        // count of 8, indexes 0 to 7 pass.
        const int32_t count = select ? SelectionCount(*select, *selected) : 0;
        if (!index.is_number_integer() || index.get<long long>() < 0 ||
            index.get<long long>() >= count)
            Refuse(where + "." + key, fmt::format("takes 0 to {}", count - 1));
        s.select = index.get<int32_t>();
    }
    // WriteSettings dereferences the selection of such an item without a test, so it must be
    // present from here on.
    if (selected != nullptr && !s.select)
        Refuse(where, fmt::format("\"{}\" needs \"{}\"", item->Name(), selected->key));
    if (IsVoltageRecordItem(s.id)) {
        if (!e.contains("voltage") || e.contains("value"))
            Refuse(where, fmt::format("\"{}\" takes \"voltage\", not \"value\"", item->Name()));
        // Only an object has keys to check; any other type goes on to VoltageRecordFromJson, which
        // reports whether it can be used.
        if (e["voltage"].is_object())
            CheckKeys(e["voltage"], {"mode", "target_mv", "offset_mv"}, where + ".voltage",
                      ignoreUnknown);
        // LimitsOf asks the item now, so the entry is judged by the limits in force while the
        // profile is read. WriteSettings reads the limits afresh before it writes.
        const ParsedVoltageRecord parsed =
            VoltageRecordFromJson(e["voltage"], LimitsOf(*item), VoltageRecord{});
        if (!parsed.ok)
            Refuse(where + ".voltage", parsed.error);
        s.voltage = parsed.record;
        return s;
    }
    if (!e.contains("value") || e.contains("voltage"))
        Refuse(where, "an entry needs \"value\" (an integer, or text in the item's unit)");
    const auto& value = e["value"];
    if (value.is_number_integer()) {
        // The status value as the item answered it; checked against the item only when it
        // differs from what the item holds (the firmware may hold a value off the table).
        const long long v = value.get<long long>();
        if (v < INT32_MIN || v > INT32_MAX)
            Refuse(where + ".value", fmt::format("{} does not fit in 32 bits", v));
        s.value = static_cast<int32_t>(v);
    } else if (value.is_string()) {
        // Text is resolved through the item's value space, so `value` ends up as a status value,
        // as in the integer branch.
        const ParsedValue parsed = ParseValue(value.get<std::string>(), item->Space());
        if (!parsed.ok)
            Refuse(where + ".value", parsed.error);
        s.value = parsed.value;
    } else {
        Refuse(where + ".value", "an integer, or text in the item's unit");
    }
    return s;
}

// A low-speed switch (two bytes: mode, drive) or a fan's sources (32-bit entries: fan, the
// source ids, -1) through the item's parameter buffer; kept in the record when it took it.
int32_t WriteFanSetting(const ItemView& item, const Setting& wanted, FanRecord& fans) {
    orkex::Status status{};
    // Declared outside the branches because the status holds a bare address into one of them.
    // Inside a branch the vector would be gone before Set reads it.
    std::vector<uint8_t> bytes;
    std::vector<int32_t> entries;
    if (wanted.lowSpeed) {
        const auto b = LowSpeedBytes(*wanted.lowSpeed);
        bytes.assign(b->begin(), b->end());
        status.bufferSize = static_cast<uint32_t>(bytes.size());
        status.buffer = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(bytes.data()));
    } else {
        // Fan 2 with two sources gives four entries, the fan, both ids and -1, so 16 bytes. The
        // fan number and the sources must be present whenever `lowSpeed` is not.
        entries.push_back(*wanted.select);
        for (uint32_t source : *wanted.sources) entries.push_back(static_cast<int32_t>(source));
        entries.push_back(-1);
        status.bufferSize = static_cast<uint32_t>(entries.size() * sizeof(int32_t));
        status.buffer = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(entries.data()));
    }
    status = orkex::Set(item.trio, status);
    // The record changes only after the item took the setting. ReadSettings reports these settings
    // from the record, so storing a refused one would show it as in force.
    if (Succeeded(status.result)) {
        if (wanted.lowSpeed)
            fans.SetLowSpeed(*FanOfSwitchItem(item.descriptor.id), *wanted.lowSpeed);
        else
            fans.SetSources(static_cast<size_t>(*wanted.select), *wanted.sources);
    }
    return status.result;
}

}  // namespace

std::string ReadSmallFile(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Follows symbolic links, so a link to a regular file is accepted like the file itself.
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status))
        throw UsageError(fmt::format("{}: no such file", path));
    // A FIFO or a device would block or never end; a folder is no profile.
    if (!fs::is_regular_file(status))
        throw UsageError(fmt::format("{}: not a regular file", path));
    // Checked before the text is allocated, so an oversized file costs no memory. A failed size
    // query takes the same exit.
    const uintmax_t size = fs::file_size(path, ec);
    if (ec || size > kMaxProfileBytes) {
        throw UsageError(fmt::format("{}: larger than a profile can be ({} bytes at most)", path,
                                     kMaxProfileBytes));
    }
    // Binary mode keeps the bytes read equal to the file size. Line-end translation would make the
    // text shorter, and the exact-length read below would fail.
    std::ifstream in(path, std::ios::binary);
    std::string text(static_cast<size_t>(size), '\0');
    // A file that shrank after the size query fails here. An empty file passes with empty text and
    // is refused later as not being JSON.
    if (!in || !in.read(text.data(), static_cast<std::streamsize>(size)))
        throw UsageError(fmt::format("{}: cannot read", path));
    return text;
}

bool InProfile(const ItemView& item) {
    // Items in kSelectedItems are accepted before the flag and effect tests, so neither those nor
    // kNotInProfile can exclude them.
    if (SelectionOf(item.descriptor.id) != nullptr)
        return true;
    const Effect effect = item.Kind().effect;
    if (item.descriptor.name == 0 || (item.descriptor.flags & (kFlagHostAuxiliary | kFlagReadOnly)))
        return false;
    if (effect == Effect::ReadOnly || effect == Effect::Selection)
        return false;
    return std::none_of(std::begin(kNotInProfile), std::end(kNotInProfile),
                        [&](const NotInProfile& n) { return n.id == item.descriptor.id; });
}

// The pointer refers into the caller's vector and is good only while that vector stays unchanged;
// null means the id is not registered.
const ItemView* ItemById(const std::vector<ItemView>& items, uint32_t id) {
    for (const ItemView& item : items) {
        if (item.descriptor.id == id)
            return &item;
    }
    return nullptr;
}

BoardSettings ReadSettings(const std::vector<ItemView>& items, const FanRecord& fans,
                           const std::function<bool(uint32_t)>& only) {
    BoardSettings board;
    for (const ItemView& item : items) {
        // An empty `only` function means no filter. The test for it must come first, because
        // calling an empty std::function throws.
        if (!InProfile(item) || (only && !only(item.descriptor.id)))
            continue;
        const uint32_t id = item.descriptor.id;
        if (const auto fan = FanOfSwitchItem(id)) {
            // Taken from the record alone. A switch the record has no entry for is left out and
            // does not count as unread.
            if (fans.Fan(*fan).lowSpeed)
                board.settings.push_back(
                    {id, item.Name(), {}, {}, {}, fans.Fan(*fan).lowSpeed, {}});
            continue;
        }
        if (id == kMultiSourceItem) {
            // One item yields up to one setting per fan header, with the fan number in `select`,
            // as EntryFromJson builds it.
            for (size_t fan = 0; fan < kFanHeaderCount; ++fan) {
                if (fans.Fan(fan).sources) {
                    board.settings.push_back({id,
                                              item.Name(),
                                              static_cast<int32_t>(fan),
                                              {},
                                              {},
                                              {},
                                              fans.Fan(fan).sources});
                }
            }
            continue;
        }
        const SelectedItem* selected = SelectionOf(item.descriptor.id);
        if (selected == nullptr) {
            if (auto s = ReadOne(item, std::nullopt))
                board.settings.push_back(*s);
            else
                board.unread.push_back(item.Name());
            continue;
        }
        const ItemView* select = ItemById(items, selected->selectId);
        if (select == nullptr)
            continue;
        std::vector<int32_t> selections(static_cast<size_t>(SelectionCount(*select, *selected)));
        // Selections are 0 to count - 1, so a count of 8 reads 0 to 7.
        for (size_t i = 0; i < selections.size(); ++i) selections[i] = static_cast<int32_t>(i);
        ForEachSelection(*select, selections, [&](int32_t index) {
            // Each selection succeeds or fails by itself: when core 3 gives no answer, the others
            // are still kept and the unread list names the item with "core 3".
            if (auto s = ReadOne(item, index))
                board.settings.push_back(*s);
            else
                board.unread.push_back(fmt::format("{}, {} {}", item.Name(), selected->key, index));
        });
    }
    return board;
}

std::string SettingLabel(const Setting& setting) {
    // Must come before the table lookup: the fan sources item is not in kSelectedItems, so it
    // would otherwise be labelled without its fan number.
    if (setting.sources && setting.select)
        return fmt::format("{}, fan {}", setting.name, *setting.select);
    const SelectedItem* selected = SelectionOf(setting.id);
    if (selected == nullptr || !setting.select)
        return setting.name;
    return fmt::format("{}, {} {}", setting.name, selected->key, *setting.select);
}

// Tests the members in the same order as SettingJson, so the text describes the member that was
// stored. A setting with none filled reads "N/A".
std::string SettingText(const ItemView& item, const Setting& setting) {
    if (setting.lowSpeed)
        return *setting.lowSpeed;
    if (setting.sources)
        return FanSourcesText(*setting.sources);
    if (setting.voltage) {
        return VoltageRecordText(*setting.voltage, RecordShape(item.descriptor.id));
    }
    return setting.value ? ValueText(item, *setting.value) : std::string("N/A");
}

nlohmann::ordered_json SettingJson(const ItemView& item, const Setting& setting) {
    nlohmann::ordered_json e;
    e["id"] = Hex(setting.id);
    e["name"] = setting.name;
    // Writes the selection under "core" or "point", the key EntryFromJson demands for the same
    // item.
    if (const SelectedItem* selected = SelectionOf(setting.id); selected && setting.select)
        e[selected->key] = *setting.select;
    if (setting.lowSpeed) {
        e["low_speed"] = *setting.lowSpeed;
    } else if (setting.sources) {
        e["fan"] = *setting.select;
        nlohmann::ordered_json sources = nlohmann::ordered_json::array();
        for (uint32_t source : *setting.sources) sources.push_back(FanSourceName(source));
        e["sources"] = sources;
    } else if (setting.voltage) {
        e["voltage"] = VoltageRecordJson(*setting.voltage, RecordShape(item.descriptor.id));
    } else if (setting.value) {
        // In the item's unit when that names the same index again, else the status value.
        const ValueSpace space = item.Space();
        const std::string physical = PhysicalText(space, *setting.value);
        // Round trip: if value 5 prints as a text that parses back to 4, the text would restore
        // the wrong setting, so the number 5 is written instead.
        const ParsedValue back = ParseValue(physical, space);
        if (!physical.empty() && back.ok && back.value == *setting.value)
            e["value"] = physical;
        else
            e["value"] = *setting.value;
    }
    // For people reading the file. EntryFromJson accepts the key and never uses it, so editing it
    // changes nothing.
    e["text"] = SettingText(item, setting);
    return e;
}

// The order of the tests matters: the read-back is compared only after a successful set that the
// item also answered. The flag is true in the last case alone, when the item reports what was
// asked. A recorded fan setting has a copy of the request as its read-back.
OutcomeText DescribeOutcome(const ItemView& item, const SettingOutcome& outcome) {
    if (!Succeeded(outcome.result))
        return {false, "refused, result " + ResultText(outcome.result)};
    if (!outcome.readBack)
        return {false, "set; the item answered no value afterwards"};
    if (!outcome.readBack->SameValue(outcome.wanted)) {
        return {false,
                fmt::format("asked {}, the item reports {}", SettingText(item, outcome.wanted),
                            SettingText(item, *outcome.readBack))};
    }
    return {true, SettingText(item, *outcome.readBack)};
}

uint32_t DefaultOperation(const ItemView& item) {
    switch (item.Kind().effect) {
        case Effect::NextBoot:
            return kOperationStore;
        case Effect::Now:
        case Effect::NowOrBoot:  // the item reads the running value: that is what goes back
        case Effect::NowAndBoot:
            return kOperationApply;
        default:
            // Any other effect gets both bits. For core ratios WriteSettings splits them into two
            // rounds.
            return kOperationStore | kOperationApply;
    }
}

// Returns one outcome per setting, in the order given, though the writes are grouped by item. A
// failure does not stop the rest; it stays in that setting's result. An entry whose item is not in
// `items` keeps the initial 0 and has no read-back.
std::vector<SettingOutcome> WriteSettings(const std::vector<ItemView>& items,
                                          const std::vector<Setting>& settings, uint32_t operation,
                                          FanRecord& fans) {
    std::vector<SettingOutcome> outcomes;
    // The vector is complete before any pointer into it is taken below; growing it later would
    // leave those pointers dangling.
    for (const Setting& s : settings) outcomes.push_back({s, 0, std::nullopt});
    // One item at a time, all of its selections together.
    std::vector<uint32_t> order;
    // Keeps the first appearance of each id: settings for A, B, A are handled as A, then B.
    // Grouping lets all cores of one item share a single commit.
    for (const Setting& s : settings) {
        if (std::find(order.begin(), order.end(), s.id) == order.end())
            order.push_back(s.id);
    }
    for (uint32_t id : order) {
        const ItemView* item = ItemById(items, id);
        if (item == nullptr)
            continue;
        std::vector<SettingOutcome*> mine;
        for (SettingOutcome& o : outcomes) {
            if (o.wanted.id == id)
                mine.push_back(&o);
        }
        // Operation 0 asks for the item's own default. The result reaches plain value sets only;
        // the fan and voltage calls do not take it.
        const uint32_t op = operation != 0 ? operation : DefaultOperation(*item);
        const SelectedItem* selected = SelectionOf(id);
        const ItemView* select = selected ? ItemById(items, selected->selectId) : nullptr;
        auto writeOne = [&](SettingOutcome& o) {
            if (o.wanted.lowSpeed || o.wanted.sources) {
                o.result = WriteFanSetting(*item, o.wanted, fans);
            } else if (o.wanted.voltage) {
                // Read at the selection in force, so for a V/F point it must happen after the
                // select has moved. If the read fails, nothing is written and the read's result
                // becomes the outcome.
                const VoltageReading now = ReadVoltageRecord(*item);
                o.result = now.record ? WriteVoltageRecord(*item, now.limits, *now.record,
                                                           *o.wanted.voltage)
                                            .result
                                      : now.status.result;
            } else {
                o.result = SetItemValue(*item, *o.wanted.value, op).result;
            }
        };
        if (select == nullptr) {
            for (SettingOutcome* o : mine) {
                writeOne(*o);
                // What no item reads back is what the record now holds.
                const bool recorded = o->wanted.lowSpeed || o->wanted.sources;
                // A refused fan setting keeps an empty read-back. Other items are read again even
                // after a refusal, so the outcome shows what they still hold.
                if (recorded && Succeeded(o->result))
                    o->readBack = o->wanted;
                else if (!recorded)
                    o->readBack = ReadOne(*item, std::nullopt);
            }
            continue;
        }
        std::vector<int32_t> selections;
        // Same order as `mine`. ForEachSelection visits selections in this order, which is why a
        // plain counter finds the matching outcome.
        for (SettingOutcome* o : mine) selections.push_back(*o->wanted.select);
        if (selected->commit < 0) {
            size_t at = 0;
            ForEachSelection(*select, selections, [&](int32_t) { writeOne(*mine[at++]); });
        } else {
            // Core ratios are staged per core, then committed for all cores at once (select
            // 0xFF). A set with both bits takes the live path alone, so each bit is a round.
            // A setting's result is the first failure of its stage or commit calls.
            for (SettingOutcome* o : mine) o->result = kResultDone;
            // Later successes do not clear an earlier failure, and a second failure does not
            // replace the first.
            auto keep = [](SettingOutcome& o, int32_t result) {
                if (Succeeded(o.result) && !Succeeded(result))
                    o.result = result;
            };
            // With both bits and cores 0 and 1, the calls are: stage 0, stage 1, commit with
            // apply, then the same three with store. The live values therefore change before the
            // stored ones.
            for (uint32_t bit : {kOperationApply, kOperationStore}) {
                if ((op & bit) == 0)
                    continue;
                size_t at = 0;
                // The select is put back after staging, and the commit below moves it again, so
                // the two passes must stay in this order.
                ForEachSelection(*select, selections, [&](int32_t) {
                    SettingOutcome& o = *mine[at++];
                    keep(o, SetItemValue(*item, *o.wanted.value, bit).result);
                });
                ForEachSelection(*select, {selected->commit}, [&](int32_t) {
                    // The value is 0 because the select already says what to do; the ratios were
                    // handed over while staging. One commit serves all cores, so its failure is
                    // charged to each setting of the item.
                    const int32_t committed = SetItemValue(*item, 0, bit).result;
                    for (SettingOutcome* o : mine) keep(*o, committed);
                });
            }
        }
        size_t at = 0;
        // A separate pass after the writes, since staged ratios are not committed until the end.
        // Reading inside the writing pass would report a core before its commit.
        ForEachSelection(*select, selections,
                         [&](int32_t index) { mine[at++]->readBack = ReadOne(*item, index); });
    }
    return outcomes;
}

// Asks the system for the DSDT and builds the model from its OEM id and table id, and the firmware
// from its OEM revision. Whenever a step fails, both stay "unknown", so callers get a usable
// identity in any case.
BoardIdentity ReadBoardIdentity() {
    BoardIdentity identity{"unknown", "unknown"};
    // The function is looked up at run time, so a system without it leads to "unknown" instead of
    // a failure to start.
    void* kernel32 = os::LoadLibrary(kKernel32);
    auto query = kernel32 ? reinterpret_cast<os::FirmwareTableQuery>(
                                os::GetProcAddress(kernel32, kFirmwareTableQuery))
                          : nullptr;
    if (query == nullptr)
        return identity;
    // The query answers the table's size and copies it only into a buffer that holds it all.
    const uint32_t size = query(hal::kFirmwareProviderAcpi, hal::kSignatureDsdt, nullptr, 0);
    // Also catches 0, the answer when there is no table. The fixed offsets below would otherwise
    // read past the buffer.
    if (size < hal::kTableHeaderSize)
        return identity;
    std::vector<char> table(size);
    // The table must have the same size as in the first call; any other answer means the buffer
    // does not hold a complete copy.
    if (query(hal::kFirmwareProviderAcpi, hal::kSignatureDsdt, table.data(), size) != size)
        return identity;
    auto text = [&](uint32_t at, uint32_t length) {
        std::string t(table.data() + at, length);
        // The fields have a fixed width and padding at the end. The length 2 is needed so that the
        // NUL counts as a character to strip: "AB" and four NULs becomes "AB". For a field of
        // padding alone the search gives npos, and npos + 1 is 0, so the whole text goes.
        t.erase(t.find_last_not_of(" \0", std::string::npos, 2) + 1);
        return t;
    };
    const uint32_t revision =
        le::Get32(reinterpret_cast<const uint8_t*>(table.data()) + kOemRevisionOffset);
    identity.model =
        text(kOemIdOffset, kOemIdLength) + " " + text(kOemTableIdOffset, kOemTableIdLength);
    identity.firmware = fmt::format("0x{:08X}", revision);
    return identity;
}

Profile ReadProfile(const std::string& path, const std::vector<ItemView>& items,
                    bool ignoreUnknown) {
    return ProfileFromText(ReadSmallFile(path), path, items, ignoreUnknown);
}

// The path serves as the prefix of error messages and is not opened here, so the text may come
// from any source.
Profile ProfileFromText(const std::string& text, const std::string& path,
                        const std::vector<ItemView>& items, bool ignoreUnknown) {
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception&) {
        throw UsageError(fmt::format("{}: not a JSON document", path));
    }
    // Comparing JSON values needs no type test: a "format" that is a number is simply unequal and
    // gets this message.
    if (!doc.is_object() || !doc.contains("format") || doc["format"] != kProfileFormat)
        throw UsageError(fmt::format("{}: not a tunelink profile (\"format\" is not \"{}\")", path,
                                     kProfileFormat));
    // Version 1 wrote status values only, and no board: its entries read as version 2's.
    if (!doc.contains("version") ||
        (doc["version"] != kProfileVersion && doc["version"] != kProfileVersionValuesOnly))
        throw UsageError(
            fmt::format("{}: \"version\" {} is not known (this tunelink reads {} and {})", path,
                        doc.value("version", nlohmann::json()).dump(), kProfileVersionValuesOnly,
                        kProfileVersion));
    CheckKeys(doc, {"format", "version", "board", "items"}, path, ignoreUnknown);
    Profile profile;
    // A profile without a board is accepted and leaves the identity at its default, but a board
    // that is present must be complete. A missing field becomes null and fails the text test.
    if (doc.contains("board")) {
        const auto& board = doc["board"];
        if (!board.is_object() || !board.value("model", nlohmann::json()).is_string() ||
            !board.value("firmware", nlohmann::json()).is_string())
            throw UsageError(
                fmt::format("{}: board: needs \"model\" and \"firmware\" (text)", path));
        CheckKeys(board, {"model", "firmware"}, path + ": board", ignoreUnknown);
        profile.board = {board["model"].get<std::string>(), board["firmware"].get<std::string>()};
    }
    if (!doc.contains("items") || !doc["items"].is_array())
        throw UsageError(fmt::format("{}: no \"items\" list", path));
    // Runs last, after the outer document has passed, because checking entries can query the items
    // for voltage limits.
    profile.settings = SettingsFromJson(doc["items"], items, path + ": items", ignoreUnknown);
    return profile;
}

std::vector<Setting> SettingsFromJson(const nlohmann::json& list,
                                      const std::vector<ItemView>& items, const std::string& where,
                                      bool ignoreUnknown) {
    std::vector<Setting> settings;
    size_t index = 0;
    for (const auto& e : list) {
        // Builds paths such as "p.json: items[2]", to which EntryFromJson adds ".value" and the
        // like. The index counts from 0.
        const std::string at = fmt::format("{}[{}]", where, index++);
        Setting s = EntryFromJson(e, items, at, ignoreUnknown);
        // Two entries for one setting would both be written, and the read-back of the first would
        // show the second's value. The error names the later entry.
        for (const Setting& earlier : settings) {
            if (earlier.SameKey(s))
                Refuse(at, fmt::format("\"{}\" is listed twice", SettingLabel(s)));
        }
        settings.push_back(std::move(s));
    }
    return settings;
}

nlohmann::ordered_json ProfileJson(const BoardIdentity& board, const std::vector<ItemView>& items,
                                   const std::vector<Setting>& settings) {
    nlohmann::ordered_json doc;
    doc["format"] = kProfileFormat;
    doc["version"] = kProfileVersion;
    doc["board"] = {{"model", board.model}, {"firmware", board.firmware}};
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    for (const Setting& s : settings) {
        // A setting whose item is not in `items` is left out, since its value cannot be put into
        // text without the item.
        if (const ItemView* item = ItemById(items, s.id))
            entries.push_back(SettingJson(*item, s));
    }
    doc["items"] = entries;
    return doc;
}

}  // namespace tools
