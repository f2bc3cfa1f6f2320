// tunelink apply FILE: put a tuning profile back in one attach. Only the settings whose value
// differs from what the items hold are set, in creation order (a select before the values it
// selects), each read back afterwards.
#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "change_journal.h"
#include "command.h"
#include "profile.h"

namespace tools {
namespace {

struct ApplyOptions {
    std::string path;
    bool store = false;
    bool apply = false;
    bool dryRun = false;
    bool yes = false;
    bool force = false;
    bool ignoreUnknown = false;
};

struct Change {
    const ItemView* item;
    Setting wanted;
    std::optional<Setting> before;
};

size_t CreationIndex(const std::vector<ItemView>& items, uint32_t id) {
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].descriptor.id == id)
            return i;
    }
    return items.size();
}

// The settings of the profile that differ from the board's, in creation order. A value the
// firmware holds off the item's table is kept while unchanged; a change to one is refused.
std::vector<Change> PlanChanges(const std::vector<ItemView>& items, const FanRecord& fans,
                                const Profile& profile, const std::string& path,
                                size_t& unchanged) {
    const BoardSettings board = ReadSettings(items, fans, [&](uint32_t id) {
        return std::any_of(profile.settings.begin(), profile.settings.end(),
                           [&](const Setting& s) { return s.id == id; });
    });
    std::vector<Change> changes;
    unchanged = 0;
    for (const Setting& wanted : profile.settings) {
        const ItemView* item = ItemById(items, wanted.id);
        std::optional<Setting> before;
        for (const Setting& held : board.settings) {
            if (held.SameKey(wanted))
                before = held;
        }
        if (before && before->SameValue(wanted)) {
            ++unchanged;
            continue;
        }
        if (wanted.value) {
            const ParsedValue checked = ParseValue(fmt::format("{}", *wanted.value), item->Space());
            if (!checked.ok) {
                throw UsageError(fmt::format(
                    "{}: \"{}\": {} (the item holds {}; a value off the item's range is kept "
                    "only while unchanged)",
                    path, SettingLabel(wanted), checked.error,
                    before ? SettingText(*item, *before) : std::string("no value it answered")));
            }
        }
        changes.push_back({item, wanted, before});
    }
    std::stable_sort(changes.begin(), changes.end(), [&](const Change& a, const Change& b) {
        return CreationIndex(items, a.wanted.id) < CreationIndex(items, b.wanted.id);
    });
    return changes;
}

std::string FromText(const Change& c) {
    return c.before ? SettingText(*c.item, *c.before) : std::string("N/A");
}

nlohmann::ordered_json IdentityJson(const BoardIdentity& identity) {
    return {{"model", identity.model}, {"firmware", identity.firmware}};
}

int RunApply(CommonOptions& common, const ApplyOptions& o) {
    const std::vector<ItemView> items = RegisteredItems();
    const Profile profile = ReadProfile(o.path, items, o.ignoreUnknown);
    const ApplyReport report = ApplyProfile(
        common, items, profile, {o.path, o.store, o.apply, o.dryRun, o.force},
        [](const std::string& warning) { fmt::print(stderr, "tunelink: warning: {}\n", warning); },
        [&](const std::string& question) { return ConfirmLiveChange(question, o.yes); });
    if (report.cancelled) {
        fmt::print(stderr, "tunelink: apply cancelled; nothing was set\n");
        return report.exitCode;
    }
    if (common.json) {
        PrintJson(report.doc);
    } else {
        for (const std::string& line : report.lines) fmt::print("{}\n", line);
    }
    return report.exitCode;
}

}  // namespace

ApplyReport ApplyProfile(CommonOptions& common, const std::vector<ItemView>& items,
                         const Profile& profile, const ApplyRequest& o,
                         const std::function<void(const std::string& warning)>& warn,
                         const std::function<bool(const std::string& question)>& confirm) {
    ApplyReport report;
    const BoardIdentity board = ReadBoardIdentity();
    if (!profile.board.model.empty() && profile.board.model != board.model) {
        const std::string what = fmt::format("{} was saved on a {}, this board is a {}", o.label,
                                             profile.board.model, board.model);
        if (!o.force)
            throw UsageError(what + ": --force applies it anyway");
        warn(what);
    }
    const uint32_t operation = (o.store ? kOperationStore : 0) | (o.apply ? kOperationApply : 0);
    size_t unchanged = 0;
    const std::vector<Change> changes =
        PlanChanges(items, *common.fans, profile, o.label, unchanged);

    size_t live = 0;
    for (const Change& c : changes) {
        const uint32_t op = operation != 0 ? operation : DefaultOperation(*c.item);
        live += ChangesHardwareNow(c.item->Kind().effect, op);
    }
    if (!o.dryRun && live != 0) {
        const std::string question =
            fmt::format("Change {} setting{} on the running hardware?", live, live == 1 ? "" : "s");
        if (!confirm(question)) {
            report.cancelled = true;
            report.exitCode = kExitRefused;
            return report;
        }
    }

    std::vector<Setting> wanted;
    for (const Change& c : changes) wanted.push_back(c.wanted);
    std::vector<SettingOutcome> outcomes;
    if (!o.dryRun) {
        outcomes = WriteSettings(items, wanted, operation, *common.fans);
        std::vector<Setting> before;
        for (const Change& c : changes) {
            if (c.before)
                before.push_back(*c.before);
        }
        RecordChange(common, "apply " + o.label, items, before);
    }

    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (size_t i = 0; i < changes.size(); ++i) {
        const Change& c = changes[i];
        nlohmann::ordered_json row = SettingJson(*c.item, c.wanted);
        row.erase("text");
        // The values as the profile writes them ("57x", 255, a voltage record), then as text.
        const char* form = c.wanted.voltage ? "voltage" : "value";
        row["from"] = c.before ? SettingJson(*c.item, *c.before)[form] : nlohmann::ordered_json();
        row["from_text"] = c.before ? nlohmann::ordered_json(SettingText(*c.item, *c.before))
                                    : nlohmann::ordered_json(nullptr);
        row["to_text"] = SettingText(*c.item, c.wanted);
        std::string outcome;
        if (o.dryRun) {
            outcome = "would be set";
        } else {
            const SettingOutcome& out = outcomes[i];
            row["result"] = out.result;
            row["read_back"] = out.readBack
                                   ? nlohmann::ordered_json(SettingText(*c.item, *out.readBack))
                                   : nlohmann::ordered_json(nullptr);
            const OutcomeText said = DescribeOutcome(*c.item, out);
            if (!said.ok)
                report.exitCode = kExitRefused;
            outcome = said.text;
        }
        row["outcome"] = outcome;
        rows.push_back(row);
        report.lines.push_back(fmt::format("{:08X}  {:<44}  {} -> {}", c.wanted.id,
                                           SettingLabel(c.wanted), FromText(c), outcome));
    }
    report.doc["file"] = o.label;
    report.doc["board"] = IdentityJson(board);
    report.doc["profile_board"] = IdentityJson(profile.board);
    report.doc["dry_run"] = o.dryRun;
    report.doc["changed"] = o.dryRun ? 0 : changes.size();
    report.doc["unchanged"] = unchanged;
    report.doc["items"] = rows;
    report.lines.push_back(
        o.dryRun ? fmt::format("dry run: {} would change, {} unchanged; nothing was set",
                               changes.size(), unchanged)
                 : fmt::format("{} changed, {} unchanged", changes.size(), unchanged));
    return report;
}

Command AddApplyCommand(CLI::App& app, CommonOptions& options) {
    CLI::App* sub = AddSubcommand(app, options, "apply",
                                  "Set the settings of a profile that differ, in one attach");
    auto o = std::make_shared<ApplyOptions>();
    sub->add_option("FILE", o->path, "Profile file written by tunelink save")->required();
    sub->add_flag("--store", o->store, "Write the stored settings only (operation bit 0x1)");
    sub->add_flag("--apply", o->apply, "Change the running hardware only (operation bit 0x2)");
    sub->add_flag("--dry-run", o->dryRun, "List what would change, set nothing");
    sub->add_flag("-y,--yes", o->yes, "Do not ask before changing the running hardware");
    sub->add_flag("--force", o->force, "Apply a profile saved on another board model");
    sub->add_flag("--ignore-unknown", o->ignoreUnknown, "Accept keys a profile does not have");
    sub->footer(
        "Only settings whose value differs from the item's are set, in creation order, each "
        "with the operation bits its effect calls for (--store or --apply narrows them), and "
        "each is read back. The whole file is checked first: an unknown item or key, a value "
        "off range, or a profile of another board model sets nothing (exit 2). Settings that "
        "change the running hardware are confirmed once on a terminal (-y off one).");
    return {sub, [&options, o] { return RunApply(options, *o); }};
}

}  // namespace tools
