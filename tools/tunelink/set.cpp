// tunelink set ITEM VALUE: an index, an option name or a value in the item's unit, checked
// against the descriptor before the item sees it; then what the item reports. The parsing,
// checks and read-back are those of set_item.h, which other front ends share.
#include <memory>

#include <fmt/format.h>

#include "command.h"
#include "dry_run.h"
#include "set_item.h"

namespace tools {
namespace {

// The flags yes and dryRun stay outside the request because PlanSet takes no part in them: they
// decide only how RunSet handles a finished plan.
struct SetOptions {
    SetRequest request;
    bool yes = false;
    bool dryRun = false;
};

// The set on the in-memory board: what it writes is listed, and the board is not saved.
int DryRunSet(CommonOptions& common, const SetPlan& plan) {
    SetOutcome outcome;
    // CarryOutSet runs here exactly as in a real set, read-back included, so the listed writes and
    // the outcome come from the same call. The lambda captures by reference to hand the outcome
    // out beside the returned list.
    const std::vector<RecordedWrite> writes = RecordWrites([&] { outcome = CarryOutSet(plan); });
    common.discardState = true;
    if (common.json) {
        nlohmann::ordered_json doc = outcome.json;
        doc["dry_run"] = true;
        doc["writes"] = WritesJson(writes);
        PrintJson(doc);
    } else {
        // Three writes end in "3 fields:", one in "1 field:", and none in "0 fields" without the
        // colon, since no list follows.
        fmt::print("\"{}\" = {} would write {} field{}{}\n", plan.item.Name(), plan.asked,
                   writes.size(), writes.size() == 1 ? "" : "s", writes.empty() ? "" : ":");
        for (const RecordedWrite& w : writes) fmt::print("  {}\n", WriteText(w));
        fmt::print("dry run: nothing was changed\n");
        if (!outcome.error.empty())
            fmt::print(stderr, "tunelink: {}\n", outcome.error);
    }
    // A set that would be refused or read back differently gives the same exit code as the real
    // one.
    return outcome.exitCode;
}

int RunSet(CommonOptions& common, const SetOptions& o) {
    const SetPlanned planned = PlanSet(o.request);
    // Only usage errors are thrown. A failed read during planning, which PlanVoltage reports as
    // kExitRefused, is printed below and its code returned.
    if (planned.exitCode == kExitUsage)
        throw UsageError(planned.error);
    if (planned.exitCode != kExitOk) {
        fmt::print(stderr, "tunelink: {}\n", planned.error);
        return planned.exitCode;
    }
    const SetPlan& plan = planned.plan;
    // The branch comes ahead of the notes and the question, so a dry run never waits for an
    // answer; with --json the plan's notes still appear, because CarryOutSet copies them into its
    // document.
    if (o.dryRun)
        return DryRunSet(common, plan);

    // Everything the tool has to say about the set is said before it asks.
    if (!common.json) {
        for (const std::string& note : plan.notes) fmt::print(stderr, "tunelink: note: {}\n", note);
    }
    // An empty question means the operation does not change the running hardware now, so a set
    // that only stores goes ahead unasked.
    if (const std::string question = ConfirmationQuestion(plan); !question.empty()) {
        if (!ConfirmLiveChange(question, o.yes)) {
            fmt::print(stderr, "tunelink: set cancelled\n");
            return kExitRefused;
        }
    }

    const SetOutcome outcome = CarryOutSet(plan);
    if (common.json) {
        PrintJson(outcome.json);
    } else {
        // The raw pair form prints nothing of its own; --buffer shows the list.
        if (!outcome.readBack.empty() && plan.form != SetForm::Pairs)
            fmt::print("{}\n", outcome.readBack);
        // These notes arose while carrying the plan out; the plan's own were printed before the
        // question and are not repeated.
        for (const std::string& note : outcome.notes)
            fmt::print(stderr, "tunelink: note: {}\n", note);
    }
    // The error goes to stderr with --json too, which leaves stdout holding just the document.
    if (!outcome.error.empty())
        fmt::print(stderr, "tunelink: {}\n", outcome.error);
    return outcome.exitCode;
}

}  // namespace

Command AddSetCommand(CLI::App& app, CommonOptions& options) {
    CLI::App* sub = AddSubcommand(app, options, "set", "Change an item");
    // CLI11 writes into these fields when it parses, after this function has returned. The options
    // therefore live on the heap, and the two lambdas returned below share ownership; a local
    // SetOptions would leave the bound references dangling.
    auto o = std::make_shared<SetOptions>();
    SetRequest& r = o->request;
    sub->add_option("ITEM", r.item, "Item id or display name")->required();
    // VALUE is not marked required because --pairs, --mode or --target can take its place; the
    // planning functions refuse a request that has none of those its item accepts.
    sub->add_option("VALUE", r.value,
                    "New value: an index, an option name, or a value in the item's unit "
                    "(55x, 1.25V, -50mV, 100.00MHz, 200W, 45C, 1200RPM); the offset of a CPU "
                    "internal voltage");
    sub->add_option("--pairs", r.pairs,
                    "Sub-item pairs INDEX=VALUE,... passed in the parameter buffer (the CPU "
                    "internal voltages) instead of VALUE");
    sub->add_option("--mode", r.mode, "A CPU internal voltage's mode: adaptive or override");
    sub->add_option("--target", r.target,
                    "A CPU internal voltage's target (1.20V, 1200mV, or auto)");
    // Held as an optional, so --core 0 is told apart from no --core at all; --point and
    // --operation work the same way.
    sub->add_option("--core", r.core,
                    "A core ratio for this core only (selection index); all cores by default");
    sub->add_option("--point", r.point, "\"V/F Point Voltage\": the V/F point to set (0 to 10)");
    sub->add_flag("--store", r.store, "Only the stored setting (operation bit 0x1)");
    sub->add_flag("--apply", r.apply, "Only the live hardware (operation bit 0x2)");
    sub->add_option("--operation", r.operation,
                    "Raw operation bits to pass (experts; instead of --store / --apply)");
    sub->add_flag("-y,--yes", o->yes, "Do not ask before changing the running hardware");
    sub->add_flag("--dry-run", o->dryRun,
                  "List the variable fields, MSRs and EC registers the set would write; change "
                  "nothing");
    sub->footer(
        "Without --store or --apply a set passes the operation bits its effect calls for: now "
        "= apply (0x2), boot = store (0x1), now/boot = both. A value off the item's range or "
        "step is refused (exit 2) with the allowed range. A set that changes the running "
        "hardware asks for confirmation on a terminal; off a terminal it needs -y. What is "
        "printed afterwards is the item's own read-back; a read-back other than the value "
        "asked is an error (exit 1).");
    // The common options are captured by reference and must outlive the command, while the set's
    // own are held by the copied pointer. The last lambda looks the item up by the parsed ITEM, so
    // it gives an answer only after parsing.
    return {sub, [&options, o] { return RunSet(options, *o); }, true,
            [o] { return std::vector<uint32_t>{FindItem(o->request.item).descriptor.id}; }};
}

}  // namespace tools
