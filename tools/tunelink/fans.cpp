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

#include "command.h"

namespace tools {
namespace {

// The headers as the fan items and the fan speed sensors name them.
struct FanHeader {
    const char* header;  // as in the item names
    const char* label;
    uint32_t speedItem;    // fan speed sensor (RPM); its minimum is the low limit
    uint32_t settingItem;  // stored control byte
    uint32_t modeItem;     // fan mode from the variables
    uint32_t switchItem;   // low-speed switch, 0 for none
};
// A row's position is the fan number that ParseFan returns, the table prints and the multi-source
// buffer carries, so reordering the rows would direct sets to other fans.
constexpr std::array<FanHeader, 7> kFanHeaders{{
    {"CPU", "CPU Fan", 0x06040013, 0x04070010, 0x04060018, 0x040D001D},
    {"SYS", "Chassis Fan 1", 0x06040051, 0x04070070, 0x04070078, 0x040D007D},
    {"AUX0", "Chassis Fan 2", 0x06040055, 0x04070060, 0x04070068, 0x040D006D},
    {"AUX1", "Chassis Fan 3", 0x06040059, 0x04070050, 0x04070058, 0x040D005D},
    {"AUX2", "Chassis Fan 4", 0x0604005D, 0x04070040, 0x04070048, 0x040D004D},
    {"AUX3", "Chassis Fan 5", 0x0604005E, 0x04070030, 0x04070038, 0x040D003D},
    {"AUX4", "AIO Pump", 0x0604005F, 0x04070000, 0x04070008, 0},
}};
// "CPU fan PWM-DC" reports the fan mode less one.
constexpr uint32_t kModeItemLessOne = 0x04060018;
constexpr uint32_t kMultiSourceItem = 0x040D002B;

// Temperature sources a fan can follow, by the sensor names.
struct SourceName {
    const char* name;
    uint32_t id;
};
constexpr SourceName kSources[] = {
    {"GPU Temperature", 0x0406002C}, {"DRAM Temperature", 0x0406002D}, {"CPU", 0x06030012},
    {"CPU Package", 0x06030015},     {"Motherboard", 0x06030020},      {"VRM", 0x06030021},
    {"Chipset", 0x06030022},         {"T Sensor", 0x06030024},
};
// Counts the sources alone; with the fan number in front and the end mark behind, a buffer has at
// most five entries.
constexpr size_t kMaxSources = 3;
constexpr int32_t kEndOfEntries = -1;

// An empty string makes RunFans skip that set, so with neither option given the command only
// reads.
struct FansOptions {
    std::string sources;   // FAN=SOURCE[,SOURCE[,SOURCE]]
    std::string lowSpeed;  // FAN=on | FAN=off:dc | FAN=off:pwm
    bool yes = false;
};

std::string Lower(std::string text) {
    // std::tolower is undefined for negative values other than EOF, so each character passes
    // through unsigned char first.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Strips spaces only, not tabs. Text that is empty or all spaces returns early, because substr
// would throw on a start of npos.
std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    const auto last = text.find_last_not_of(' ');
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// Accepts a whole string that is one unsigned 32-bit number, and gives nullopt for all else so
// that callers can try it as a name. The first character must be a digit, since std::stoull would
// also take leading blanks and a minus sign, wrapping "-1" to a huge value.
std::optional<uint32_t> ParseNumber(const std::string& text) {
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
        return std::nullopt;
    size_t used = 0;
    unsigned long long value = 0;
    try {
        // Base 0 reads the prefix: "0x10" is 16, "16" is 16 and "010" is octal 8.
        value = std::stoull(text, &used, 0);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Trailing text shows up as fewer characters used than given: "3abc" stops after one and "08"
    // after the 0, so both are rejected.
    if (used != text.size() || value > UINT32_MAX)
        return std::nullopt;
    return static_cast<uint32_t>(value);
}

// A fan by number (0-6), header (CPU, SYS, AUX0-AUX4) or label ("Chassis Fan 1").
uint8_t ParseFan(const std::string& text) {
    const std::string key = Lower(Trim(text));
    // A number out of range falls through to the name search, matches nothing there and ends in
    // the same usage error: "7" is refused like an unknown name.
    if (auto number = ParseNumber(key); number && *number < kFanHeaders.size())
        return static_cast<uint8_t>(*number);
    for (size_t fan = 0; fan < kFanHeaders.size(); ++fan) {
        if (key == Lower(kFanHeaders[fan].header) || key == Lower(kFanHeaders[fan].label))
            return static_cast<uint8_t>(fan);
    }
    throw UsageError(
        fmt::format("no fan \"{}\": give 0-6, CPU, SYS, AUX0-AUX4 or a channel label", Trim(text)));
}

uint32_t ParseSource(const std::string& text) {
    const std::string key = Trim(text);
    // An id given as a number is not checked against the source table, so sensors that have no
    // name there can be used too.
    if (auto id = ParseNumber(key))
        return *id;
    for (const SourceName& source : kSources) {
        // The whole name has to match, whatever its case: "cpu" selects 0x06030012 and never "CPU
        // Package".
        if (Lower(key) == Lower(source.name))
            return source.id;
    }
    std::string names;
    for (const SourceName& source : kSources)
        names += fmt::format("{}\"{}\"", names.empty() ? "" : ", ", source.name);
    throw UsageError(fmt::format("no temperature source \"{}\": give a sensor item id or one of {}",
                                 key, names));
}

// "FAN=REST" split at the first '='.
std::pair<uint8_t, std::string> SplitFan(const std::string& text, const char* option) {
    const auto at = text.find('=');
    if (at == std::string::npos)
        throw UsageError(fmt::format("{} takes FAN=..., got \"{}\"", option, text));
    // Text after the first '=' may hold further ones; it goes to the option's own parser. An empty
    // part is not caught here: an empty fan fails in ParseFan, an empty rest in SourceBuffer or
    // LowSpeedBuffer.
    return {ParseFan(text.substr(0, at)), Trim(text.substr(at + 1))};
}

// Searches the registered items from the start on each call. A missing item is an ordinary outcome
// here: the table shows it as N/A, while Needed turns it into an error for a set.
std::optional<ItemView> Registered(uint32_t id) {
    for (const ItemView& item : RegisteredItems()) {
        if (item.descriptor.id == id)
            return item;
    }
    return std::nullopt;
}

// The multi-source buffer: fan number, the sources, -1.
std::vector<int32_t> SourceBuffer(uint8_t fan, const std::string& list) {
    std::vector<int32_t> entries{fan};
    size_t start = 0;
    // The comparison includes the end, so an empty list or a trailing comma still yields one empty
    // entry, which ParseSource rejects.
    while (start <= list.size()) {
        // Without a further comma the entry runs to the end of the list. For "CPU,VRM" the entries
        // are [0,3) and [4,7); start then becomes 8, past the size of 7, and the loop ends. For
        // fan 1 the result is {1, 0x06030012, 0x06030021, -1}.
        const size_t comma = std::min(list.find(',', start), list.size());
        entries.push_back(static_cast<int32_t>(ParseSource(list.substr(start, comma - start))));
        start = comma + 1;
    }
    // The fan number is the first entry, hence the less one. The check follows the loop, so an
    // unknown name is reported before an excess of sources.
    if (entries.size() - 1 > kMaxSources)
        throw UsageError(fmt::format("--sources takes one to {} sources", kMaxSources));
    entries.push_back(kEndOfEntries);
    return entries;
}

// The low-speed buffer: mode (1 on, 0 off), sub-mode (0 DC, 1 PWM).
std::vector<uint8_t> LowSpeedBuffer(const std::string& request) {
    // Lowercased but not trimmed inside: "OFF:PWM" is accepted, "off: pwm" is not.
    const std::string r = Lower(request);
    if (r == "on")
        return {1, 0};
    if (r == "off:dc")
        return {0, 0};
    if (r == "off:pwm")
        return {0, 1};
    throw UsageError(
        fmt::format("--low-speed takes FAN=on, FAN=off:dc or FAN=off:pwm, got \"{}\"", request));
}

template <class T>
int SetWithBuffer(const ItemView& item, std::vector<T>& buffer, const std::string& what, bool yes) {
    // Both sets come through here, so neither reaches the item without -y or a yes at the prompt.
    // A no returns the exit code of a refused set, which also stops RunFans before the table.
    if (!ConfirmLiveChange(fmt::format("Change {} on the running hardware?", what), yes)) {
        fmt::print(stderr, "tunelink: set cancelled\n");
        return kExitRefused;
    }
    orkex::Status status{};
    // The size is in bytes, not entries: one source makes three 32-bit entries and 12 bytes, while
    // the low-speed buffer is 2 bytes. The caller's vector owns the memory and must stay unchanged
    // in size until Set returns.
    status.bufferSize = static_cast<uint32_t>(buffer.size() * sizeof(T));
    status.buffer = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer.data()));
    status = orkex::Set(item.trio, status);
    return Succeeded(status.result) ? kExitOk : Refused(item, "set", status.result);
}

// For items a set cannot do without. RunFans calls it while building the arguments of
// SetWithBuffer, so a missing item ends the command before the user is asked to confirm.
ItemView Needed(uint32_t id) {
    auto item = Registered(id);
    if (!item)
        throw UsageError(fmt::format("item 0x{:08X} is not registered by the item library", id));
    return *item;
}

struct FanRow {
    // Each value is empty on its own when its item is missing or refuses the read, so one failing
    // item does not hide the rest of the row.
    std::optional<int32_t> speed, lowLimit, detectedPwm, mode, control;
};

std::optional<int32_t> Value(const std::optional<ItemView>& item) {
    if (!item)
        return std::nullopt;
    const orkex::Status status = item->Get();
    // A refused read becomes an empty value without a message, and the exit code of the command
    // stays unaffected.
    return Succeeded(status.result) ? std::optional<int32_t>(status.value) : std::nullopt;
}

FanRow ReadFan(const FanHeader& fan) {
    FanRow row;
    const auto speed = Registered(fan.speedItem);
    row.speed = Value(speed);
    // Comes from the sensor's descriptor, not from a reading, so the limit can be present even
    // where the speed is N/A.
    if (speed)
        row.lowLimit = MinimumOf(speed->descriptor.minimum);
    // The drive is read from the same item that sets the low-speed switch; a fan without one keeps
    // an empty value.
    if (fan.switchItem != 0)
        row.detectedPwm = Value(Registered(fan.switchItem));
    row.mode = Value(Registered(fan.modeItem));
    // Brings this item onto the scale of the other headers, so a reported 0 becomes mode 1. An
    // empty value is left alone, because incrementing it would dereference nothing.
    if (row.mode && fan.modeItem == kModeItemLessOne)
        ++*row.mode;
    row.control = Value(Registered(fan.settingItem));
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
        default:
            // Values without a name are printed as they are, so an unexpected control byte stays
            // visible.
            return fmt::format("{}", control);
    }
}

template <class F>
std::string Or(const std::optional<int32_t>& value, F&& text) {
    // The formatter is called only when there is a value, so the lambdas passed in need no check
    // of their own.
    return value ? text(*value) : "N/A";
}

nlohmann::ordered_json OrNull(const std::optional<int32_t>& value) {
    // Writing null instead of leaving the key out gives every row of the JSON the same keys.
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

int RunFans(const CommonOptions& common, const FansOptions& o) {
    // The sources are set before the low-speed switch, and each request is parsed only when its
    // turn comes. The table follows only if each requested set succeeded, so it shows the state
    // after them.
    if (!o.sources.empty()) {
        auto [fan, list] = SplitFan(o.sources, "--sources");
        std::vector<int32_t> buffer = SourceBuffer(fan, list);
        const int exit =
            SetWithBuffer(Needed(kMultiSourceItem), buffer,
                          fmt::format("the temperature sources of fan {}", fan), o.yes);
        if (exit != kExitOk)
            return exit;
    }
    if (!o.lowSpeed.empty()) {
        auto [fan, request] = SplitFan(o.lowSpeed, "--low-speed");
        // Checked before Needed, which would otherwise look up item 0 for the pump and report that
        // as unregistered.
        if (kFanHeaders[fan].switchItem == 0)
            throw UsageError(
                fmt::format("fan {} ({}) has no low-speed switch", fan, kFanHeaders[fan].label));
        std::vector<uint8_t> buffer = LowSpeedBuffer(request);
        const int exit = SetWithBuffer(Needed(kFanHeaders[fan].switchItem), buffer,
                                       fmt::format("the low-speed switch of fan {}", fan), o.yes);
        if (exit != kExitOk)
            return exit;
    }

    if (common.json) {
        nlohmann::ordered_json doc = nlohmann::ordered_json::array();
        for (size_t fan = 0; fan < kFanHeaders.size(); ++fan) {
            const FanRow row = ReadFan(kFanHeaders[fan]);
            doc.push_back({{"fan", fan},
                           {"header", kFanHeaders[fan].header},
                           {"label", kFanHeaders[fan].label},
                           {"speedRpm", OrNull(row.speed)},
                           {"detected", row.detectedPwm ? nlohmann::ordered_json(
                                                              *row.detectedPwm ? "PWM" : "DC")
                                                        : nlohmann::ordered_json(nullptr)},
                           {"mode", OrNull(row.mode)},
                           {"control", OrNull(row.control)},
                           {"lowLimitRpm", OrNull(row.lowLimit)}});
        }
        PrintJson(doc);
        return kExitOk;
    }
    fmt::print("{:<3}  {:<5}  {:<14}  {:>9}  {:<8}  {:<4}  {:<15}  {:>9}\n", "fan", "hdr",
               "channel", "speed", "detected", "mode", "control", "low limit");
    for (size_t fan = 0; fan < kFanHeaders.size(); ++fan) {
        const FanRow row = ReadFan(kFanHeaders[fan]);
        // The unit is part of the text, so it has to fit the nine columns of the speed and low
        // limit fields; "N/A" takes the place of both.
        const auto rpm = [](int32_t v) { return fmt::format("{} RPM", v); };
        fmt::print(
            "{:<3}  {:<5}  {:<14}  {:>9}  {:<8}  {:<4}  {:<15}  {:>9}\n", fan,
            kFanHeaders[fan].header, kFanHeaders[fan].label, Or(row.speed, rpm),
            kFanHeaders[fan].switchItem == 0
                ? std::string("-")
                : Or(row.detectedPwm, [](int32_t v) { return std::string(v ? "PWM" : "DC"); }),
            Or(row.mode, [](int32_t v) { return fmt::format("{}", v); }),
            Or(row.control, ControlText), Or(row.lowLimit, rpm));
    }
    return kExitOk;
}

}  // namespace

Command AddFansCommand(CLI::App& app, CommonOptions& options) {
    CLI::App* sub = AddSubcommand(app, options, "fans",
                                  "Fan headers: speed, detected drive, mode, control, low limit");
    // Shared with the callback because CLI11 fills the fields during parsing, after this function
    // has returned.
    auto o = std::make_shared<FansOptions>();
    sub->add_option("--sources", o->sources,
                    "Set the temperature sources a fan follows: FAN=SOURCE[,SOURCE[,SOURCE]]")
        ->type_name("FAN=SOURCES");
    sub->add_option("--low-speed", o->lowSpeed,
                    "Set a fan's low-speed switch: FAN=on, FAN=off:dc or FAN=off:pwm")
        ->type_name("FAN=SWITCH");
    sub->add_flag("-y,--yes", o->yes, "Do not ask before changing the running hardware");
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
        "mode 2); the low limit of the fan speed sensor.");
    // The common options are held by reference, so the caller's object has to outlive the returned
    // command.
    return {sub, [&options, o] { return RunFans(options, *o); }};
}

}  // namespace tools
