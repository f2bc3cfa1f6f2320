// tunelink fans: each fan header's speed, detected drive, fan mode, stored control and low
// speed limit; with --sources and --low-speed it first sets a fan's temperature sources or
// its low-speed switch through the items that take a parameter buffer.
#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "change_journal.h"
#include "command.h"
#include "fan_record.h"
#include "profile.h"
#include "reading.h"

namespace tools {
namespace {

// "CPU fan PWM-DC" reports the fan mode less one.
constexpr uint32_t kModeItemLessOne = 0x04060018;

// An empty string means the option was not given, and RunFans then skips that change.
struct FansOptions {
    std::string sources;   // FAN=SOURCE[,SOURCE[,SOURCE]]
    std::string lowSpeed;  // FAN=on | FAN=off:dc | FAN=off:pwm
    bool yes = false;
};

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Strips spaces only, not tabs, and gives an empty string for text that is all spaces.
std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    const auto last = text.find_last_not_of(' ');
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// Accepts decimal, 0x hex and leading-zero octal up to UINT32_MAX. Anything else, including a sign
// or trailing characters, gives nothing instead of an error, so the caller can go on to try the
// text as a name.
std::optional<uint32_t> ParseNumber(const std::string& text) {
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
        return std::nullopt;
    size_t used = 0;
    unsigned long long value = 0;
    try {
        value = std::stoull(text, &used, 0);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (used != text.size() || value > UINT32_MAX)
        return std::nullopt;
    return static_cast<uint32_t>(value);
}

// A fan by number (0-6), header (CPU, SYS, AUX0-AUX4) or label ("Chassis Fan 1").
uint8_t ParseFan(const std::string& text) {
    const std::string key = Lower(Trim(text));
    // A number outside the table, such as 7, is not refused here; it falls through to the names,
    // matches none and ends in the error below.
    if (auto number = ParseNumber(key); number && *number < kFanHeaders.size())
        return static_cast<uint8_t>(*number);
    for (size_t fan = 0; fan < kFanHeaders.size(); ++fan) {
        if (key == Lower(kFanHeaders[fan].header) || key == Lower(kFanHeaders[fan].label))
            return static_cast<uint8_t>(fan);
    }
    throw UsageError(
        fmt::format("no fan \"{}\": give 0-6, CPU, SYS, AUX0-AUX4 or a channel label", Trim(text)));
}

// "FAN=REST" split at the first '='.
std::pair<uint8_t, std::string> SplitFan(const std::string& text, const char* option) {
    // "Chassis Fan 1 = CPU,VRM" gives fan 1 and "CPU,VRM": both sides are trimmed, and anything
    // after the first '=' stays in the second part untouched.
    const auto at = text.find('=');
    if (at == std::string::npos)
        throw UsageError(fmt::format("{} takes FAN=..., got \"{}\"", option, text));
    return {ParseFan(text.substr(0, at)), Trim(text.substr(at + 1))};
}

// Searches the registered items on each call and returns a copy of the match, or nothing when the
// library does not register the id.
std::optional<ItemView> Registered(uint32_t id) {
    for (const ItemView& item : RegisteredItems()) {
        if (item.descriptor.id == id)
            return item;
    }
    return std::nullopt;
}

// "SOURCE[,SOURCE[,SOURCE]]" as sensor item ids.
std::vector<uint32_t> ParseSources(const std::string& list) {
    std::vector<uint32_t> sources;
    size_t start = 0;
    // The test is <= so that an empty piece at the end is still parsed and refused. "CPU,VRM" has
    // length 7: the pieces start at 0 and 4, then start becomes 8 and the loop ends. "CPU," has
    // length 4, so a second, empty piece at 4 makes ParseFanSource throw, as an empty list does at
    // 0.
    while (start <= list.size()) {
        // A missing comma is npos; capping it at the length makes the last piece end there and
        // start move past the end. Uncapped, npos + 1 would wrap to 0 and the loop would not
        // finish.
        const size_t comma = std::min(list.find(',', start), list.size());
        sources.push_back(ParseFanSource(list.substr(start, comma - start)));
        start = comma + 1;
    }
    if (sources.size() > kMaxFanSources)
        throw UsageError(fmt::format("--sources takes one to {} sources", kMaxFanSources));
    return sources;
}

// For items a change cannot do without. The table reads use Registered directly, so there a
// missing item becomes N/A and not an error.
ItemView Needed(uint32_t id) {
    auto item = Registered(id);
    if (!item)
        throw UsageError(fmt::format("item 0x{:08X} is not registered by the item library", id));
    return *item;
}

// Sets one fan setting through the item that takes it, after the confirmation a live change
// needs; records the setting it replaced for undo and reports a refusal.
int ChangeFan(CommonOptions& common, const Setting& wanted, const std::string& what, bool yes) {
    // Asked before anything is read or written, so a refusal leaves the hardware and the journal
    // as they were.
    if (!ConfirmLiveChange(fmt::format("Change {} on the running hardware?", what), yes)) {
        fmt::print(stderr, "tunelink: set cancelled\n");
        return kExitRefused;
    }
    const std::vector<ItemView> items = RegisteredItems();
    // Has to run before the write, as the old setting is needed for undo. The filter limits the
    // reading to the one item about to change.
    const BoardSettings before =
        ReadSettings(items, *common.fans, [&](uint32_t id) { return id == wanted.id; });
    // One setting goes in, so the first outcome is the one for it.
    const SettingOutcome out = WriteSettings(items, {wanted}, 0, *common.fans).front();
    // A refused write returns here, before RecordChange, so the journal gets no entry for a change
    // that did not happen.
    if (!Succeeded(out.result))
        return Refused(Needed(wanted.id), "set", out.result);
    std::vector<Setting> replaced;
    for (const Setting& s : before.settings) {
        // SameKey picks the earlier setting of the same target out of what was read. When the new
        // value equals the old one nothing is kept, so the list of replaced settings can be empty.
        if (s.SameKey(wanted) && !s.SameValue(wanted))
            replaced.push_back(s);
    }
    RecordChange(common, "fans " + what, items, replaced);
    return kExitOk;
}

// Each reading is optional on its own, so one missing item blanks one cell and not the whole row.
struct FanRow {
    std::optional<int32_t> speed, lowLimit, detectedPwm, mode, control;
    FanState set;  // the switch and sources tunelink set since power-on
};

// Empty both when the item is not registered and when its reading gives no value; callers do not
// tell the two apart.
std::optional<int32_t> Value(const std::optional<ItemView>& item) {
    return item ? ReadingOf(*item, item->Get()) : std::nullopt;
}

// Mixes two origins: the readings come from the items at the time of the call, while the switch
// and sources are copied from the record.
FanRow ReadFan(size_t fan, const FanRecord& record) {
    const FanHeader& header = kFanHeaders[fan];
    FanRow row;
    const auto speed = Registered(header.speedItem);
    row.speed = Value(speed);
    // The limit belongs to the speed sensor itself, so it is known even when the sensor gives no
    // speed, but not when the sensor is missing.
    if (speed)
        row.lowLimit = LimitsOfSensor(*speed).lower;
    // The pump's switch id is 0, which stands for no item, so its detected drive stays empty
    // without a lookup.
    if (header.switchItem != 0)
        row.detectedPwm = Value(Registered(header.switchItem));
    row.mode = Value(Registered(header.modeItem));
    // Brings the CPU header in line with the others: a reading of 0 becomes mode 1 and 1 becomes
    // mode 2. An empty reading must be skipped, as there is nothing to increment.
    if (row.mode && header.modeItem == kModeItemLessOne)
        ++*row.mode;
    row.control = Value(Registered(header.settingItem));
    row.set = record.Fan(fan);
    return row;
}

std::string ControlText(int32_t control) {
    switch (control) {
        case 0:
            return "follow detected";
        case 1:
            return "mode 1";
        case 2:
            return "mode 2";
        // Other stored bytes are shown as plain numbers, so an unexpected value stays visible.
        default:
            return fmt::format("{}", control);
    }
}

// Calls the formatter only when there is a value, so formatters take a plain int32_t and need no
// empty case. They have to return std::string for both branches to share a type.
template <class F>
std::string Or(const std::optional<int32_t>& value, F&& text) {
    return value ? text(*value) : "N/A";
}

// Null keeps a missing reading apart from a real 0, such as a fan standing still.
nlohmann::ordered_json OrNull(const std::optional<int32_t>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

std::string SourcesText(const std::optional<std::vector<uint32_t>>& sources) {
    return sources ? FanSourcesText(*sources) : "N/A";
}

}  // namespace

// Reads the items anew on each call and lists the fans in header order, so an entry's index equals
// its "fan" number. Fields without a value are present as null and not left out.
nlohmann::ordered_json FansJson(const FanRecord& record) {
    nlohmann::ordered_json doc = nlohmann::ordered_json::array();
    for (size_t fan = 0; fan < kFanHeaders.size(); ++fan) {
        const FanRow row = ReadFan(fan, record);
        // Stays null when no sources were recorded. Recorded ids are given as names, or as hex for
        // ids outside the name table.
        nlohmann::ordered_json sources = nullptr;
        if (row.set.sources) {
            sources = nlohmann::ordered_json::array();
            for (uint32_t source : *row.set.sources) sources.push_back(FanSourceName(source));
        }
        // The detected drive is "PWM" for any nonzero reading and "DC" for 0. The pump gets null
        // here, the same as a failed reading, whereas the table prints "-" for it.
        doc.push_back(
            {{"fan", fan},
             {"header", kFanHeaders[fan].header},
             {"label", kFanHeaders[fan].label},
             {"speed_rpm", OrNull(row.speed)},
             {"detected", row.detectedPwm ? nlohmann::ordered_json(*row.detectedPwm ? "PWM" : "DC")
                                          : nlohmann::ordered_json(nullptr)},
             {"mode", OrNull(row.mode)},
             {"control", OrNull(row.control)},
             {"low_limit_rpm", OrNull(row.lowLimit)},
             {"low_speed", row.set.lowSpeed ? nlohmann::ordered_json(*row.set.lowSpeed)
                                            : nlohmann::ordered_json(nullptr)},
             {"sources", sources}});
    }
    return doc;
}

namespace {

// Applies the sources first, then the switch, and prints the table last so that it shows the state
// after both. The first change that does not succeed ends the run with its exit code, and neither
// the later change nor the table follows.
int RunFans(CommonOptions& common, const FansOptions& o) {
    if (!o.sources.empty()) {
        auto [fan, list] = SplitFan(o.sources, "--sources");
        const ItemView item = Needed(kMultiSourceItem);
        // One item serves the sources of all fans, so the setting carries the fan number.
        // ParseSources runs here, ahead of the confirmation, so a mistyped source is reported
        // before the user is asked anything.
        Setting wanted{item.descriptor.id, item.Name(), fan, {}, {}, {}, ParseSources(list)};
        const int exit =
            ChangeFan(common, wanted,
                      fmt::format("--sources {}={}", fan, SourcesText(wanted.sources)), o.yes);
        if (exit != kExitOk)
            return exit;
    }
    if (!o.lowSpeed.empty()) {
        auto [fan, request] = SplitFan(o.lowSpeed, "--low-speed");
        // Checked before the item lookup, which would otherwise fail with a message about item
        // 0x00000000 instead of naming the fan.
        if (kFanHeaders[fan].switchItem == 0)
            throw UsageError(
                fmt::format("fan {} ({}) has no low-speed switch", fan, kFanHeaders[fan].label));
        // Letter case is ignored in this check, so "OFF:DC" passes; the text is lowered further
        // down so that the setting and the journal text hold "off:dc".
        if (!LowSpeedBytes(request))
            throw UsageError(fmt::format(
                "--low-speed takes FAN=on, FAN=off:dc or FAN=off:pwm, got \"{}\"", request));
        const ItemView item = Needed(kFanHeaders[fan].switchItem);
        const std::string mode = Lower(request);
        // Each switch item belongs to a single header, so the fan number is left empty here and
        // the item id alone tells which fan is meant.
        Setting wanted{item.descriptor.id, item.Name(), {}, {}, {}, mode, {}};
        const int exit =
            ChangeFan(common, wanted, fmt::format("--low-speed {}={}", fan, mode), o.yes);
        if (exit != kExitOk)
            return exit;
    }

    if (common.json) {
        PrintJson(FansJson(*common.fans));
        return kExitOk;
    }
    // The column widths are repeated in the row format below and have to be changed in both
    // places, or headings and values no longer line up.
    fmt::print("{:<3}  {:<5}  {:<14}  {:>9}  {:<8}  {:<4}  {:<15}  {:>9}  {:<9}  {}\n", "fan",
               "hdr", "channel", "speed", "detected", "mode", "control", "low limit", "low speed",
               "sources");
    for (size_t fan = 0; fan < kFanHeaders.size(); ++fan) {
        const FanRow row = ReadFan(fan, *common.fans);
        const auto rpm = [](int32_t v) { return fmt::format("{} RPM", v); };
        // For a header without a switch, the detected drive and low speed columns show "-",
        // meaning not applicable; "N/A" is for a value that could exist but was not obtained or
        // set.
        fmt::print(
            "{:<3}  {:<5}  {:<14}  {:>9}  {:<8}  {:<4}  {:<15}  {:>9}  {:<9}  {}\n", fan,
            kFanHeaders[fan].header, kFanHeaders[fan].label, Or(row.speed, rpm),
            kFanHeaders[fan].switchItem == 0
                ? std::string("-")
                : Or(row.detectedPwm, [](int32_t v) { return std::string(v ? "PWM" : "DC"); }),
            Or(row.mode, [](int32_t v) { return fmt::format("{}", v); }),
            Or(row.control, ControlText), Or(row.lowLimit, rpm),
            kFanHeaders[fan].switchItem == 0 ? "-" : row.set.lowSpeed.value_or("N/A"),
            SourcesText(row.set.sources));
    }
    return kExitOk;
}

}  // namespace

Command AddFansCommand(CLI::App& app, CommonOptions& options) {
    CLI::App* sub = AddSubcommand(app, options, "fans",
                                  "Fan headers: speed, detected drive, mode, control, low limit");
    // The parser writes into these fields after this function has returned, so they live on the
    // heap. The lambda returned below shares ownership and keeps them alive for as long as the
    // command exists.
    auto o = std::make_shared<FansOptions>();
    sub->add_option("--sources", o->sources,
                    "Set the temperature sources a fan follows: FAN=SOURCE[,SOURCE[,SOURCE]]")
        ->type_name("FAN=SOURCES");
    sub->add_option("--low-speed", o->lowSpeed,
                    "Set a fan's low-speed switch: FAN=on, FAN=off:dc or FAN=off:pwm")
        ->type_name("FAN=SWITCH");
    sub->add_flag("-y,--yes", o->yes, "Do not ask before changing the running hardware");
    // This text repeats the fan numbers, header names and source names from the tables by hand, so
    // a change to kFanHeaders or kSources needs the same change here.
    sub->footer(
        "FAN is a fan number 0-6, a header (CPU, SYS, AUX0 to AUX4) or a channel label "
        "(\"Chassis Fan 1\", \"AIO Pump\").\n"
        "SOURCE is a sensor item id (0x06030012) or one of \"GPU Temperature\", \"DRAM "
        "Temperature\", \"CPU\", \"CPU Package\", \"Motherboard\", \"VRM\", \"Chipset\", \"T "
        "Sensor\"; two or three sources make the fan follow them together. The tool passes "
        "the \"GYRE Multi Source Switch\" item the buffer FAN, SOURCE..., -1 (32-bit "
        "entries).\n"
        "--low-speed passes the fan's \"... Low Speed Control Switch\" item the two bytes mode "
        "(1 on, 0 off) and drive (0 DC, 1 PWM); the pump (fan 6) has none.\n"
        "Both change the running hardware: they ask for confirmation on a terminal, and need "
        "-y off one. The table is read afterwards; N/A marks a value the item did not give.\n"
        "Columns: speed from the fan speed sensor; detected drive from the mode-detect pad; "
        "mode 1 or 2 from the firmware settings; the stored control (follow detected, mode 1, "
        "mode 2); the low limit the fan speed sensor alarms below (its descriptor's minimum); "
        "the low-speed switch and the sources as tunelink set them since power-on (N/A: not "
        "set since then; no item reads them back).");
    // The common options are captured by reference and must outlive the command; the fan options
    // are held through the shared pointer.
    return {sub, [&options, o] { return RunFans(options, *o); }};
}

}  // namespace tools
