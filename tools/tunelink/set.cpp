// tunelink set ITEM VALUE: an index, an option name or a value in the item's unit, checked
// against the descriptor before the item sees it; then what the item reports.
#include <memory>

#include <fmt/format.h>

#include "command.h"

namespace tools {
namespace {

// Carries one command line's arguments from the parser to the item and turns the outcome into an
// exit code. Parsing fills the fields below after registration has returned, and the callback then
// hands them to the run. That run goes strictly in order: find the item, convert the text, ask if
// live hardware would change, set, read back. Each step before the set can end the command with
// the item untouched.
struct SetOptions {
    std::string item;
    std::string value;
    bool store = false;
    bool apply = false;
    bool yes = false;
};

int RunSet(const CommonOptions& common, const SetOptions& o) {
    const ItemView item = FindItem(o.item);
    // Both flags together give 0x3. With neither, the operation is 0 and ParseValue skips its
    // index check: for an item with three options, "7" is passed on, while with --store it is
    // refused as outside 0 to 2.
    const uint32_t operation = (o.store ? kOperationStore : 0) | (o.apply ? kOperationApply : 0);
    // Without an operation bit most items change nothing, so an index goes through unchecked
    // (a value with a unit is still converted, and checked on the way).
    const ParsedValue parsed = ParseValue(o.value, item.Space(), operation != 0);
    // Must come before the question and the set, because a refused parse leaves parsed.value at 0,
    // which could be a real index.
    if (!parsed.ok)
        throw UsageError(fmt::format("\"{}\": {}", item.Name(), parsed.error));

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
    // The answer overwrites the request, so the messages below take the requested number from
    // parsed.value and only the result from status.
    status = orkex::Set(item.trio, status);
    // Goes to stderr to stay out of the output proper, and comes before the result check, so a
    // failed set shows it too.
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
        // The requested value; it can differ from readBack, for instance with operation 0.
        doc["value"] = parsed.value;
        doc["operation"] = operation;
        doc["readBack"] = StatusJson(item, readBack);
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
    // Shared because the parser keeps references to these fields and writes them after this
    // function returns; the callback's copy of the pointer keeps them alive. The common options
    // are captured by reference and must outlive the command.
    auto o = std::make_shared<SetOptions>();
    sub->add_option("ITEM", o->item, "Item id or display name")->required();
    sub->add_option("VALUE", o->value,
                    "New value: an index, an option name, or a value in the item's unit "
                    "(55x, 1.25V, -50mV, 100.00MHz, 200W, 45C, 1200RPM)")
        ->required();
    sub->add_flag("--store", o->store, "Write the stored setting (operation bit 0x1)");
    sub->add_flag("--apply", o->apply, "Change the live hardware (operation bit 0x2)");
    sub->add_flag("-y,--yes", o->yes, "Do not ask before changing the running hardware");
    sub->footer(
        "A value off the item's range or step is refused (exit 2) with the allowed range. "
        "A set that changes the running hardware asks for confirmation on a terminal; off a "
        "terminal it needs -y. What is printed afterwards is the item's own read-back.");
    return {sub, [&options, o] { return RunSet(options, *o); }};
}

}  // namespace tools
