// tunelink apply FILE: set the items of a tuning profile in one attach, in creation order:
// stored settings with --store, the running hardware with --apply (after a confirmation), and
// each item's result.
#include <map>
#include <memory>

#include <fmt/format.h>

#include "command.h"
#include "profile.h"

namespace tools {
namespace {

// dryRun overrides store and apply: with it set, RunApply never reaches orkex::Set.
struct ApplyOptions {
    std::string path;
    bool store = false;
    bool apply = false;
    bool dryRun = false;
    bool yes = false;
};

// One profile entry tied to its registered item. Plan fills item and value and leaves before
// empty; RunApply reads it afterwards.
struct Planned {
    ItemView item;
    int32_t value;
    orkex::Status before;
};

// Every entry checked against the registered items before anything is set: a profile that
// names an unknown item, the wrong name for an id or a value off an item's range changes
// nothing.
std::vector<Planned> Plan(const std::vector<ProfileEntry>& entries, const std::string& path) {
    const std::vector<ItemView> items = RegisteredItems();
    // Maps an id to its position in items; that position serves as the sort key further down.
    std::map<uint32_t, size_t> order;  // id -> creation order
    for (size_t i = 0; i < items.size(); ++i) order.emplace(items[i].descriptor.id, i);
    // Keyed by creation position, so the order of the file does not matter: entries found at
    // positions 7, 2 and 5 are planned as 2, 5, 7.
    std::map<size_t, int32_t> byOrder;
    for (const ProfileEntry& e : entries) {
        const auto found = order.find(e.id);
        if (found == order.end())
            throw UsageError(fmt::format("{}: item {:08X} is not registered", path, e.id));
        const ItemView& item = items[found->second];
        // An entry without a name is matched by id alone; a name that is present must agree
        // exactly.
        if (!e.name.empty() && e.name != item.Name()) {
            throw UsageError(fmt::format("{}: item {:08X} is \"{}\", not \"{}\"", path, e.id,
                                         item.Name(), e.name));
        }
        if (!InProfile(item))
            throw UsageError(
                fmt::format("{}: \"{}\" is not a setting a profile sets", path, item.Name()));
        // The number is turned back into text because ParseValue works on text, and it is the
        // parsed result that goes into the plan.
        const ParsedValue parsed = ParseValue(fmt::format("{}", e.value), item.Space());
        if (!parsed.ok)
            throw UsageError(fmt::format("{}: \"{}\": {}", path, item.Name(), parsed.error));
        // emplace refuses a key it already holds, so a second entry for an item is an error even
        // when both values are equal.
        if (!byOrder.emplace(found->second, parsed.value).second)
            throw UsageError(fmt::format("{}: item {:08X} is listed twice", path, e.id));
    }
    std::vector<Planned> plan;
    for (const auto& [index, value] : byOrder) plan.push_back({items[index], value, {}});
    return plan;
}

int RunApply(const CommonOptions& common, const ApplyOptions& o) {
    if (!o.store && !o.apply && !o.dryRun)
        throw UsageError("apply needs --store, --apply or both (or --dry-run to look first)");
    // Both flags together combine the two bits, 0x1 | 0x2 = 0x3; a dry run with neither leaves 0.
    const uint32_t operation = (o.store ? kOperationStore : 0) | (o.apply ? kOperationApply : 0);
    // Plan throws on the first bad entry, so it has to finish before the loop that sets items
    // begins.
    std::vector<Planned> plan = Plan(ReadProfile(o.path), o.path);
    // Read for the whole plan before the first Set, so "from" shows the state before the run even
    // if setting one item alters another.
    for (Planned& p : plan) p.before = p.item.Get();

    size_t live = 0;
    // Counts the items whose effect, combined with the chosen bits, touches the running hardware.
    // A count of zero skips the question, and so does a dry run.
    for (const Planned& p : plan) live += ChangesHardwareNow(p.item.Kind().effect, operation);
    if (!o.dryRun && live != 0) {
        const std::string question =
            fmt::format("Change {} item{} on the running hardware?", live, live == 1 ? "" : "s");
        // Asked once for the whole plan and ahead of the first Set, so declining leaves no item
        // half done.
        if (!ConfirmLiveChange(question, o.yes)) {
            fmt::print(stderr, "tunelink: apply cancelled; nothing was set\n");
            return kExitRefused;
        }
    }

    nlohmann::ordered_json results = nlohmann::ordered_json::array();
    int rc = kExitOk;
    for (const Planned& p : plan) {
        // A failed read does not stop the run: the text shows "?" and the JSON row below holds
        // null.
        const std::string from =
            Succeeded(p.before.result) ? ValueText(p.item, p.before.value) : std::string("?");
        const std::string to = ValueText(p.item, p.value);
        nlohmann::ordered_json row;
        row["id"] = fmt::format("0x{:08X}", p.item.descriptor.id);
        row["name"] = p.item.Name();
        row["from"] = Succeeded(p.before.result) ? nlohmann::ordered_json(p.before.value)
                                                 : nlohmann::ordered_json();
        row["value"] = p.value;
        // Dry-run rows are stored without a "result" key, since no call was made that could give
        // one.
        if (o.dryRun) {
            if (!common.json)
                fmt::print("{:08X}  {:<44}  {} -> {}\n", p.item.descriptor.id, p.item.Name(), from,
                           to);
            results.push_back(row);
            continue;
        }
        orkex::Status status{};
        status.value = p.value;
        status.operation = operation;
        // The returned status replaces the request, so the result read below is that of the call.
        status = orkex::Set(p.item.trio, status);
        row["result"] = status.result;
        // A refusal is remembered but does not end the loop, and nothing is rolled back: if the
        // second of three items is refused, the first stays set, the third is still tried, and the
        // exit code is kExitRefused.
        if (!Succeeded(status.result))
            rc = kExitRefused;
        if (!common.json) {
            fmt::print(
                "{:08X}  {:<44}  {} -> {}  {}\n", p.item.descriptor.id, p.item.Name(), from, to,
                Succeeded(status.result) ? "done" : "refused, result " + ResultText(status.result));
        }
        results.push_back(row);
    }
    // Printed once after the loop; the per-item lines are held back in JSON mode so they do not
    // mix with this document.
    if (common.json)
        PrintJson(
            {{"file", o.path}, {"dryRun", o.dryRun}, {"operation", operation}, {"items", results}});
    else if (o.dryRun)
        fmt::print("dry run: nothing was set\n");
    return rc;
}

}  // namespace

Command AddApplyCommand(CLI::App& app, CommonOptions& options) {
    CLI::App* sub =
        AddSubcommand(app, options, "apply", "Set the items of a profile in one attach");
    // CLI11 keeps references to these fields and fills them while parsing, after this function has
    // returned. The copy of the pointer in the lambda keeps them alive until then; options is
    // captured by reference, so the caller has to keep it.
    auto o = std::make_shared<ApplyOptions>();
    sub->add_option("FILE", o->path, "Profile file written by tunelink save")->required();
    sub->add_flag("--store", o->store, "Write the stored settings (operation bit 0x1)");
    sub->add_flag("--apply", o->apply, "Change the live hardware (operation bit 0x2)");
    sub->add_flag("--dry-run", o->dryRun, "List what would be set, set nothing");
    sub->add_flag("-y,--yes", o->yes, "Do not ask before changing the running hardware");
    sub->footer(
        "Items are set in creation order, each with the operation bits given. The whole file is "
        "checked first: an unknown item or a value off range sets nothing (exit 2). Items that "
        "change the running hardware are confirmed once on a terminal (-y off one).");
    return {sub, [&options, o] { return RunApply(options, *o); }};
}

}  // namespace tools
