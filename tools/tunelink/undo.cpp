// tunelink undo: put back the settings the last change (or, with --all, every change since
// `boardsim init` or the last power cycle) found, from the change journal, and read them back.
#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "change_journal.h"
#include "command.h"

namespace tools {
namespace {

// RunUndo reads these flags only after the command line is parsed; both start false, so a plain
// undo takes back one change and asks first.
struct UndoOptions {
    bool all = false;
    bool yes = false;
};

// The value each setting had before the first of `entries` changed it, in creation order.
std::vector<Setting> Restoring(const std::vector<JournalEntry>& entries,
                               const std::vector<ItemView>& items) {
    std::vector<Setting> settings;
    // The walk runs from the newest entry to the oldest, so the last assignment to a setting comes
    // from the oldest entry that touched it. If one change found 50 and a later one found 55, the
    // list first gets 55 and then 50, the value before both.
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        for (const Setting& s : entry->before) {
            auto same = std::find_if(settings.begin(), settings.end(),
                                     [&](const Setting& t) { return t.SameKey(s); });
            if (same != settings.end())
                *same = s;  // an older change's value wins
            else
                settings.push_back(s);
        }
    }
    // Gives an item's position in the registered list; an id that is not there yields items.size()
    // and sorts last.
    auto creation = [&](const Setting& s) {
        return std::find_if(items.begin(), items.end(),
                            [&](const ItemView& i) { return i.descriptor.id == s.id; }) -
               items.begin();
    };
    // The sort has to be stable: settings with the same item id compare equal and keep the order
    // in which the walk collected them.
    std::stable_sort(settings.begin(), settings.end(),
                     [&](const Setting& a, const Setting& b) { return creation(a) < creation(b); });
    return settings;
}

// Works in a fixed order: read the journal, reduce the entries to one value per setting, ask,
// write, and shorten the journal last. Returning early on an empty journal or a declined question
// leaves the journal as it was.
int RunUndo(CommonOptions& common, const UndoOptions& o) {
    if (common.stateFolder.empty())
        throw UsageError("a throwaway board (--fresh) keeps no changes to undo");
    const std::vector<ItemView> items = RegisteredItems();
    const std::vector<JournalEntry> entries = ReadJournal(common, items);
    if (entries.empty()) {
        if (common.json)
            PrintJson({{"undone", nlohmann::ordered_json::array()},
                       {"items", nlohmann::ordered_json::array()}});
        else
            fmt::print("nothing to undo since boardsim init or the last power cycle\n");
        return kExitOk;
    }
    // The subtraction relies on the empty journal having returned above, since size_t would wrap
    // at 0 - 1. With five entries a plain undo keeps four and takes back the fifth; --all keeps
    // none.
    const size_t keep = o.all ? 0 : entries.size() - 1;
    const std::vector<JournalEntry> undone(entries.begin() + static_cast<long>(keep),
                                           entries.end());
    const std::vector<Setting> settings = Restoring(undone, items);

    // Counts the settings whose write reaches running hardware under the item's default operation.
    // When there are none, the question is skipped even without --yes.
    size_t live = 0;
    for (const Setting& s : settings) {
        const ItemView* item = ItemById(items, s.id);
        live += ChangesHardwareNow(item->Kind().effect, DefaultOperation(*item));
    }
    if (live != 0) {
        const std::string question = fmt::format("Put back {} setting{} on the running hardware?",
                                                 live, live == 1 ? "" : "s");
        if (!ConfirmLiveChange(question, o.yes)) {
            fmt::print(stderr, "tunelink: undo cancelled; nothing was set\n");
            return kExitRefused;
        }
    }
    const std::vector<SettingOutcome> outcomes = WriteSettings(items, settings, 0, *common.fans);
    int rc = kExitOk;
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const SettingOutcome& out : outcomes) {
        const ItemView& item = *ItemById(items, out.wanted.id);
        const OutcomeText said = DescribeOutcome(item, out);
        // One setting that did not come back is enough to turn rc to kExitRefused, and that keeps
        // all the undone entries in the journal. The loop still goes on, so the remaining settings
        // are reported too.
        const bool ok = said.ok;
        if (!ok)
            rc = kExitRefused;
        nlohmann::ordered_json row = SettingJson(item, out.wanted);
        row.erase("text");
        row["result"] = out.result;
        // A null read_back marks a setting for which no value could be read afterwards, as
        // distinct from one that reads back something else.
        row["read_back"] = out.readBack ? nlohmann::ordered_json(SettingText(item, *out.readBack))
                                        : nlohmann::ordered_json(nullptr);
        row["restored"] = ok;
        rows.push_back(row);
        if (!common.json) {
            fmt::print("{:08X}  {:<44}  {}\n", out.wanted.id, SettingLabel(out.wanted), said.text);
        }
    }
    // An entry is dropped once what it changed is back.
    if (rc == kExitOk)
        TruncateJournal(common, items, keep);
    nlohmann::ordered_json commands = nlohmann::ordered_json::array();
    for (const JournalEntry& entry : undone) commands.push_back(entry.command);
    if (common.json) {
        PrintJson({{"undone", commands}, {"items", rows}});
    } else {
        for (const JournalEntry& entry : undone) fmt::print("undone: {}\n", entry.command);
    }
    return rc;
}

}  // namespace

Command AddUndoCommand(CLI::App& app, CommonOptions& options) {
    CLI::App* sub = AddSubcommand(app, options, "undo",
                                  "Put back what the last set, apply or fans change changed");
    // The flags are written when the command line is parsed, after this function has returned, so
    // the options live on the heap and the callback holds a share of them.
    auto o = std::make_shared<UndoOptions>();
    sub->add_flag("--all", o->all,
                  "Put back every change since boardsim init or the last power cycle");
    sub->add_flag("-y,--yes", o->yes, "Do not ask before changing the running hardware");
    sub->footer(
        "Each change of a set, apply or batch records the settings it changed as they were; "
        "undo sets them back, with the operation bits their effect calls for, and reads each "
        "back. A power cycle or boardsim init forgets the changes.");
    // The common options are captured by reference, so the caller's object must outlive the
    // returned command.
    return {sub, [&options, o] { return RunUndo(options, *o); }};
}

}  // namespace tools
