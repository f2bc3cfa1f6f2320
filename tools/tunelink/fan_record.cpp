/*
 * Keeps, per fan header, the low-speed mode and temperature sources that were set, and stores them
 * as a small JSON document in the state folder. Load checks the document and fills one state per
 * fan, the setters change a state and mark the record as changed, and Save writes it back only
 * when marked. The same tables that translate mode texts and source names for callers also serve
 * the checks on loading and the error messages.
 */
#include "fan_record.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "atomic_file.h"
#include "profile.h"
#include "session.h"
#include "state_folder.h"

namespace tools {
namespace {

constexpr const char* kFanRecordFormat = "tunelink-fans";
// Save writes this number and Load accepts no other, so raising it makes existing records fail as
// "not a fan record".
constexpr int kFanRecordVersion = 1;

struct LowSpeedMode {
    const char* text;
    uint8_t mode;
    uint8_t drive;
};
// These texts are also what the record file stores, so renaming one makes Load reject files that
// hold the old text.
constexpr LowSpeedMode kLowSpeedModes[] = {{"on", 1, 0}, {"off:dc", 0, 0}, {"off:pwm", 0, 1}};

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

std::string Lowered(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::filesystem::path RecordPath(const std::string& folder) {
    return std::filesystem::path(folder) / kFanRecordFile;
}

}  // namespace

std::optional<size_t> FanOfSwitchItem(uint32_t id) {
    for (size_t fan = 0; fan < kFanHeaders.size(); ++fan) {
        // Zero marks a header without a switch, as on the pump; without the test, an id of 0 would
        // match fan 6.
        if (id != 0 && kFanHeaders[fan].switchItem == id)
            return fan;
    }
    return std::nullopt;
}

// Names are tried first, then numbers. A number need not be in the table: any id that fits 32 bits
// is returned as it is.
uint32_t ParseFanSource(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    // Trims spaces only: " CPU " has its first other character at 1 and its last at 3, so three
    // characters are kept. Text of nothing but spaces becomes empty and ends in the error below.
    const std::string key = first == std::string::npos
                                ? ""
                                : text.substr(first, text.find_last_not_of(' ') - first + 1);
    for (const SourceName& source : kSources) {
        if (Lowered(key) == Lowered(source.name))
            return source.id;
    }
    // Requiring a leading digit keeps out "-1", which std::stoull would accept and wrap to a huge
    // value.
    if (!key.empty() && std::isdigit(static_cast<unsigned char>(key[0]))) {
        size_t used = 0;
        try {
            // Base 0 takes the base from the prefix: "0x10" is 16, "10" is 10 and "010" is 8.
            const unsigned long long id = std::stoull(key, &used, 0);
            // The length check turns down trailing text such as "12abc", of which std::stoull
            // reads just the 12.
            if (used == key.size() && id <= UINT32_MAX)
                return static_cast<uint32_t>(id);
        } catch (const std::exception&) {
        }
    }
    std::string names;
    for (const SourceName& source : kSources)
        names += fmt::format("{}\"{}\"", names.empty() ? "" : ", ", source.name);
    throw UsageError(fmt::format("no temperature source \"{}\": give a sensor item id or one of {}",
                                 key, names));
}

std::string FanSourceName(uint32_t id) {
    for (const SourceName& source : kSources) {
        if (source.id == id)
            return source.name;
    }
    // Eight hex digits with the prefix, a form ParseFanSource reads back to the same id.
    return fmt::format("0x{:08X}", id);
}

std::string FanSourcesText(const std::vector<uint32_t>& sources) {
    std::string text;
    for (uint32_t source : sources) text += (text.empty() ? "" : ", ") + FanSourceName(source);
    return text;
}

std::optional<std::array<uint8_t, 2>> LowSpeedBytes(const std::string& mode) {
    const std::string key = Lowered(mode);
    for (const LowSpeedMode& m : kLowSpeedModes) {
        if (key == m.text)
            return std::array<uint8_t, 2>{m.mode, m.drive};
    }
    return std::nullopt;
}

FanRecord FanRecord::Load(const std::string& stateFolder) {
    FanRecord record;
    record.folder_ = stateFolder;
    std::error_code ec;
    // The error_code overload reports a failed lookup as false instead of throwing, so such a
    // folder counts as having no record yet.
    if (stateFolder.empty() || !std::filesystem::exists(RecordPath(stateFolder), ec))
        return record;
    const std::string path = RecordPath(stateFolder).string();
    // With exceptions turned off, malformed JSON yields a discarded value that the next check
    // catches.
    const nlohmann::json doc = nlohmann::json::parse(ReadSmallFile(path), nullptr, false);
    auto bad = [&](const std::string& why) { return UsageError(fmt::format("{}: {}", path, why)); };
    // The object test has to come before the value() calls, which throw on anything that is not an
    // object.
    if (doc.is_discarded() || !doc.is_object() || doc.value("format", "") != kFanRecordFormat ||
        doc.value("version", 0) != kFanRecordVersion || !doc.contains("fans") ||
        !doc["fans"].is_array())
        throw bad("not a fan record");
    for (const auto& f : doc["fans"]) {
        // A missing "fan" reads as null and fails the unsigned test, as a negative number does.
        // The range test protects the array index below.
        if (!f.is_object() || !f.value("fan", nlohmann::json()).is_number_unsigned() ||
            f["fan"].get<size_t>() >= kFanHeaderCount)
            throw bad("an entry needs \"fan\" 0 to 6");
        // Two entries for the same fan merge into one state: a later one replaces just the fields
        // it contains.
        FanState& state = record.fans_[f["fan"].get<size_t>()];
        if (f.contains("low_speed")) {
            if (!f["low_speed"].is_string() || !LowSpeedBytes(f["low_speed"].get<std::string>()))
                throw bad("\"low_speed\" is \"on\", \"off:dc\" or \"off:pwm\"");
            state.lowSpeed = f["low_speed"].get<std::string>();
        }
        if (f.contains("sources")) {
            const auto& list = f["sources"];
            if (!list.is_array() || list.empty() || list.size() > kMaxFanSources ||
                !std::all_of(list.begin(), list.end(),
                             [](const nlohmann::json& s) { return s.is_number_unsigned(); }))
                throw bad("\"sources\" is a list of one to three sensor item ids");
            state.sources = list.get<std::vector<uint32_t>>();
        }
    }
    return record;
}

void FanRecord::Save() {
    if (!changed_ || folder_.empty())
        return;
    nlohmann::ordered_json fans = nlohmann::ordered_json::array();
    for (size_t fan = 0; fan < fans_.size(); ++fan) {
        const FanState& state = fans_[fan];
        // Fans with nothing set get no entry; Load leaves them at their empty default.
        if (!state.lowSpeed && !state.sources)
            continue;
        nlohmann::ordered_json f = {{"fan", fan}};
        if (state.lowSpeed)
            f["low_speed"] = *state.lowSpeed;
        if (state.sources)
            f["sources"] = *state.sources;
        fans.push_back(f);
    }
    const std::string text =
        nlohmann::ordered_json{
            {"format", kFanRecordFormat}, {"version", kFanRecordVersion}, {"fans", fans}}
            .dump(1) +
        "\n";
    WriteFileAtomically(RecordPath(folder_).string(), text);
    // Cleared after the write, so if writing throws, the record stays marked and a later Save
    // tries again.
    changed_ = false;
}

// The text is stored unchecked. Callers pass one that LowSpeedBytes accepts, or the next Load
// rejects the file. A fan number out of range throws std::out_of_range.
void FanRecord::SetLowSpeed(size_t fan, const std::string& mode) {
    fans_.at(fan).lowSpeed = mode;
    changed_ = true;
}

// Replaces the whole list. It must hold one to three ids, since Load refuses an empty or longer
// one.
void FanRecord::SetSources(size_t fan, const std::vector<uint32_t>& sources) {
    fans_.at(fan).sources = sources;
    changed_ = true;
}

}  // namespace tools
