#include "change_journal.h"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "atomic_file.h"
#include "state_folder.h"

namespace tools {
namespace {

constexpr const char* kJournalFormat = "tunelink-changes";
constexpr int kJournalVersion = 1;

std::filesystem::path JournalPath(const CommonOptions& common) {
    return std::filesystem::path(common.stateFolder) / kChangeJournalFile;
}

bool KeepsJournal(const CommonOptions& common) {
    return !common.stateFolder.empty() && !common.discardState;
}

nlohmann::ordered_json JournalJson(const std::vector<JournalEntry>& entries,
                                   const std::vector<ItemView>& items) {
    nlohmann::ordered_json changes = nlohmann::ordered_json::array();
    for (const JournalEntry& entry : entries) {
        nlohmann::ordered_json before = nlohmann::ordered_json::array();
        for (const Setting& s : entry.before) {
            if (const ItemView* item = ItemById(items, s.id))
                before.push_back(SettingJson(*item, s));
        }
        changes.push_back({{"command", entry.command}, {"before", before}});
    }
    return {{"format", kJournalFormat}, {"version", kJournalVersion}, {"changes", changes}};
}

void WriteJournal(const CommonOptions& common, const std::vector<JournalEntry>& entries,
                  const std::vector<ItemView>& items) {
    WriteFileAtomically(JournalPath(common).string(), JournalJson(entries, items).dump(1) + "\n");
}

}  // namespace

std::vector<JournalEntry> ReadJournal(const CommonOptions& common,
                                      const std::vector<ItemView>& items) {
    std::vector<JournalEntry> entries;
    const std::filesystem::path path = JournalPath(common);
    std::error_code ec;
    if (common.stateFolder.empty() || !std::filesystem::exists(path, ec))
        return entries;
    nlohmann::json doc = nlohmann::json::parse(ReadSmallFile(path.string()), nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || doc.value("format", "") != kJournalFormat ||
        doc.value("version", 0) != kJournalVersion || !doc.contains("changes") ||
        !doc["changes"].is_array())
        throw UsageError(fmt::format("{}: not a change journal", path.string()));
    size_t index = 0;
    for (const auto& change : doc["changes"]) {
        const std::string where = fmt::format("{}: changes[{}]", path.string(), index++);
        if (!change.is_object() || !change.value("command", nlohmann::json()).is_string() ||
            !change.value("before", nlohmann::json()).is_array())
            throw UsageError(fmt::format("{}: needs \"command\" and \"before\"", where));
        entries.push_back({change["command"].get<std::string>(),
                           SettingsFromJson(change["before"], items, where + ".before", false)});
    }
    return entries;
}

int RunRecordingChanges(CommonOptions& common, const Command& command, const std::string& text) {
    if (!command.changes || !KeepsJournal(common))
        return command.run();
    const std::vector<uint32_t> ids = command.changes();
    const std::vector<ItemView> all = RegisteredItems();
    auto touched = [&](uint32_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
    const BoardSettings before = ReadSettings(all, *common.fans, touched);
    const int rc = command.run();
    const BoardSettings after = ReadSettings(all, *common.fans, touched);
    std::vector<Setting> changed;
    for (const Setting& was : before.settings) {
        const bool same =
            std::any_of(after.settings.begin(), after.settings.end(),
                        [&](const Setting& now) { return now.SameKey(was) && now.SameValue(was); });
        if (!same)
            changed.push_back(was);
    }
    RecordChange(common, text, all, changed);
    return rc;
}

void RecordChange(const CommonOptions& common, const std::string& command,
                  const std::vector<ItemView>& items, const std::vector<Setting>& before) {
    if (!KeepsJournal(common) || before.empty())
        return;
    std::vector<JournalEntry> entries = ReadJournal(common, items);
    entries.push_back({command, before});
    WriteJournal(common, entries, items);
}

void TruncateJournal(const CommonOptions& common, const std::vector<ItemView>& items,
                     size_t count) {
    std::vector<JournalEntry> entries = ReadJournal(common, items);
    if (count >= entries.size())
        return;
    entries.resize(count);
    if (entries.empty()) {
        std::error_code ec;
        std::filesystem::remove(JournalPath(common), ec);
        return;
    }
    WriteJournal(common, entries, items);
}

}  // namespace tools
