// tunelink save FILE: every settable item's value, by id and name, as a tuning profile.
#include <fstream>
#include <iterator>
#include <memory>

#include <fmt/format.h>

#include "atomic_file.h"
#include "command.h"
#include "platform.h"
#include "profile.h"

namespace tools {
namespace {

// Items whose value is not a setting to keep: a set replays a preset over other items, or a
// get reports something other than what a set takes.
struct NotInProfile {
    uint32_t id;
    const char* why;
};
constexpr NotInProfile kNotInProfile[] = {
    {0x09060001, "reads 2 whatever is stored"},             // "Customized ratio setting"
    {0x0B060024, "reads 1; a set stores a turbo profile"},  // "Set Turbo Profile"
    {0x0B060025, "a set writes the 21 fields of the AI optimized preset"},
    {0x0B060055, "a set writes the 16 options of a C-state preset"},
    {0x0B060083, "tells whether the limits in force are the defaults"},  // "PPT PS Flag"
};

constexpr uint32_t kFlagHostAuxiliary = 0x40000000;  // headers, selects, library flags
constexpr uint32_t kFlagReadOnly = 0x20000000;       // a set changes nothing

int RunSave(const CommonOptions& common, const std::string& path) {
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const ItemView& item : RegisteredItems()) {
        if (!InProfile(item))
            continue;
        const orkex::Status status = item.Get();
        if (!Succeeded(status.result))
            continue;  // nothing to keep for an item that cannot be read
        items.push_back({{"id", fmt::format("0x{:08X}", item.descriptor.id)},
                         {"name", item.Name()},
                         {"value", status.value},
                         {"text", ValueText(item, status.value)}});
    }
    nlohmann::ordered_json doc;
    doc["format"] = kProfileFormat;
    doc["version"] = kProfileVersion;
    doc["items"] = items;
    // A failed or interrupted save leaves the old file.
    WriteFileAtomically(path, doc.dump(2) + "\n");
    if (common.json) {
        PrintJson({{"file", path}, {"items", items.size()}});
    } else {
        fmt::print("saved {} items to {}\n", items.size(), path);
    }
    return kExitOk;
}

}  // namespace

bool InProfile(const ItemView& item) {
    const Effect effect = item.Kind().effect;
    if (item.descriptor.name == 0 || (item.descriptor.flags & (kFlagHostAuxiliary | kFlagReadOnly)))
        return false;
    if (effect == Effect::ReadOnly || effect == Effect::Selection)
        return false;
    for (const NotInProfile& entry : kNotInProfile) {
        if (entry.id == item.descriptor.id)
            return false;
    }
    return true;
}

std::vector<ProfileEntry> ReadProfile(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        throw UsageError(fmt::format("{}: cannot read", path));
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(in);
    } catch (const nlohmann::json::exception& e) {
        throw UsageError(fmt::format("{}: not JSON ({})", path, e.what()));
    }
    if (!doc.is_object() || doc.value("format", "") != kProfileFormat)
        throw UsageError(fmt::format("{}: not a tunelink profile", path));
    if (doc.value("version", 0) != kProfileVersion)
        throw UsageError(
            fmt::format("{}: profile version {} is not known", path, doc.value("version", 0)));
    if (!doc.contains("items") || !doc["items"].is_array())
        throw UsageError(fmt::format("{}: no \"items\" list", path));
    std::vector<ProfileEntry> entries;
    size_t index = 0;
    for (const auto& e : doc["items"]) {
        const std::string where = fmt::format("{}: items[{}]", path, index++);
        if (!e.is_object() || !e.contains("id") || !e["id"].is_string() || !e.contains("value") ||
            !e["value"].is_number_integer())
            throw UsageError(fmt::format("{}: needs \"id\" (text) and \"value\" (integer)", where));
        ProfileEntry entry{};
        entry.id = static_cast<uint32_t>(ParseInteger(e["id"].get<std::string>(), where + " id"));
        const long long value = e["value"].get<long long>();
        if (value < INT32_MIN || value > UINT32_MAX)
            throw UsageError(fmt::format("{}: value {} does not fit in 32 bits", where, value));
        entry.value = static_cast<int32_t>(static_cast<uint32_t>(value));
        if (e.contains("name") && e["name"].is_string())
            entry.name = e["name"].get<std::string>();
        entries.push_back(std::move(entry));
    }
    return entries;
}

Command AddSaveCommand(CLI::App& app, CommonOptions& options) {
    CLI::App* sub =
        AddSubcommand(app, options, "save", "Write every settable item's value to a profile");
    auto path = std::make_shared<std::string>();
    sub->add_option("FILE", *path, "Profile file (JSON) to write")->required();
    sub->footer("Sensors, selections and presets are left out; tunelink apply sets the rest back.");
    return {sub, [&options, path] { return RunSave(options, *path); }};
}

}  // namespace tools
