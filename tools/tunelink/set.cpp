// tunelink set ITEM VALUE: an index, an option name or a value in the item's unit, checked
// against the descriptor before the item sees it; then what the item reports.
#include <memory>

#include <fmt/format.h>

#include "command.h"
#include "dry_run.h"
#include "parameter_buffer.h"

namespace tools {
namespace {

struct SetOptions {
    std::string item;
    std::string value;
    bool store = false;
    bool apply = false;
    bool yes = false;
    bool dryRun = false;
    std::string pairs;  // sub-item pairs for the parameter buffer instead of VALUE
};

// The set on the in-memory board: what it writes is listed, and the board is not saved.
int DryRunSet(CommonOptions& common, const ItemView& item, const orkex::Status& request) {
    orkex::Status status{};
    const std::vector<RecordedWrite> writes =
        RecordWrites([&] { status = orkex::Set(item.trio, request); });
    common.discardState = true;
    if (common.json) {
        nlohmann::ordered_json doc;
        doc["id"] = fmt::format("0x{:08X}", item.descriptor.id);
        doc["name"] = item.Name();
        doc["dry_run"] = true;
        doc["result"] = status.result;
        doc["value"] = request.value;
        doc["operation"] = request.operation;
        doc["writes"] = WritesJson(writes);
        PrintJson(doc);
    } else {
        fmt::print("\"{}\" = {} would write {} field{}{}\n", item.Name(),
                   ValueText(item, request.value), writes.size(), writes.size() == 1 ? "" : "s",
                   writes.empty() ? "" : ":");
        for (const RecordedWrite& w : writes) fmt::print("  {}\n", WriteText(w));
        fmt::print("dry run: nothing was changed\n");
    }
    return Succeeded(status.result) ? kExitOk : Refused(item, "set", status.result);
}

int RunSet(CommonOptions& common, const SetOptions& o) {
    const ItemView item = FindItem(o.item);
    const uint32_t operation = (o.store ? kOperationStore : 0) | (o.apply ? kOperationApply : 0);
    if (o.pairs.empty() == o.value.empty())
        throw UsageError("set takes either VALUE or --pairs INDEX=VALUE,...");
    if (!o.pairs.empty())
        return RunSetPairs(common, item, o.pairs, operation, o.yes);
    // Without an operation bit most items change nothing, so an index goes through unchecked
    // (a value with a unit is still converted, and checked on the way).
    const ParsedValue parsed = ParseValue(o.value, item.Space(), operation != 0);
    if (!parsed.ok)
        throw UsageError(fmt::format("\"{}\": {}", item.Name(), parsed.error));

    if (o.dryRun) {
        orkex::Status request{};
        request.value = parsed.value;
        request.operation = operation;
        return DryRunSet(common, item, request);
    }

    if (ChangesHardwareNow(item.Kind().effect, operation)) {
        const std::string question = fmt::format("Change \"{}\" on the running hardware to {}?",
                                                 item.Name(), ValueText(item, parsed.value));
        if (!ConfirmLiveChange(question, o.yes)) {
            fmt::print(stderr, "tunelink: set cancelled\n");
            return kExitRefused;
        }
    }

    orkex::Status status{};
    status.value = parsed.value;
    status.operation = operation;
    status = orkex::Set(item.trio, status);
    if (operation == 0) {
        fmt::print(stderr,
                   "tunelink: note: set without --store or --apply passes operation 0 (value "
                   "{}); most items then change nothing\n",
                   parsed.value);
    }
    if (!Succeeded(status.result)) {
        if (common.json) {
            PrintJson({{"id", fmt::format("0x{:08X}", item.descriptor.id)},
                       {"name", item.Name()},
                       {"result", status.result},
                       {"value", parsed.value}});
        }
        return Refused(item, "set", status.result);
    }

    // What the item holds now, as it reports it.
    const orkex::Status readBack = item.Get();
    if (common.json) {
        nlohmann::ordered_json doc;
        doc["id"] = fmt::format("0x{:08X}", item.descriptor.id);
        doc["name"] = item.Name();
        doc["result"] = status.result;
        doc["value"] = parsed.value;
        doc["operation"] = operation;
        doc["read_back"] = StatusJson(item, readBack);
        PrintJson(doc);
    } else if (Succeeded(readBack.result)) {
        fmt::print("{}\n", ValueText(item, readBack.value));
    } else {
        fmt::print("done; the item cannot be read back (get answered result {})\n",
                   ResultText(readBack.result));
    }
    return kExitOk;
}

}  // namespace

Command AddSetCommand(CLI::App& app, CommonOptions& options) {
    CLI::App* sub = AddSubcommand(app, options, "set", "Change an item");
    auto o = std::make_shared<SetOptions>();
    sub->add_option("ITEM", o->item, "Item id or display name")->required();
    sub->add_option("VALUE", o->value,
                    "New value: an index, an option name, or a value in the item's unit "
                    "(55x, 1.25V, -50mV, 100.00MHz, 200W, 45C, 1200RPM)");
    sub->add_option("--pairs", o->pairs,
                    "Sub-item pairs INDEX=VALUE,... passed in the parameter buffer (the CPU "
                    "internal voltages) instead of VALUE");
    sub->add_flag("--store", o->store, "Write the stored setting (operation bit 0x1)");
    sub->add_flag("--apply", o->apply, "Change the live hardware (operation bit 0x2)");
    sub->add_flag("-y,--yes", o->yes, "Do not ask before changing the running hardware");
    sub->add_flag("--dry-run", o->dryRun,
                  "List the variable fields, MSRs and EC registers the set would write; change "
                  "nothing");
    sub->footer(
        "A value off the item's range or step is refused (exit 2) with the allowed range. "
        "A set that changes the running hardware asks for confirmation on a terminal; off a "
        "terminal it needs -y. What is printed afterwards is the item's own read-back.");
    return {sub, [&options, o] { return RunSet(options, *o); }, true,
            [o] { return std::vector<uint32_t>{FindItem(o->item).descriptor.id}; }};
}

}  // namespace tools
