/*
 * Turns a request to change one item into a plan, and a plan into an outcome with text, JSON and
 * an exit code. PlanSet finds the item, settles the operation bits, and picks one of four forms: a
 * plain value, raw pairs, a voltage record or per-core ratios. ConfirmationQuestion then words
 * what the caller should ask, and CarryOutSet dispatches on the form, writes, reads the item back
 * and compares. Errors travel as text and exit code in the returned structures, so callers must
 * check the plan's exit code before using the plan. Some items depend on a separate select item,
 * whose current selection is state shared between calls.
 */
#include "set_item.h"

#include <algorithm>

#include <fmt/format.h>

#include "command.h"
#include "parameter_buffer.h"

namespace tools {
namespace {

// The voltage item reads and writes whichever V/F point the select item currently holds, so the
// selection has to be made before either.
constexpr uint32_t kVfPointVoltage = 0x03060042;
constexpr uint32_t kVfPointSelect = 0x030600F6;

// The bits combine: --store with --apply gives 0x3.
constexpr uint32_t kStoreBit = 0x1;
constexpr uint32_t kApplyBit = 0x2;

std::string IdText(uint32_t id) {
    return fmt::format("0x{:08X}", id);
}

// Matches the ratio item only; the id of a group's select item gives null here, so setting that
// item directly is planned as an ordinary value.
const CoreGroupItems* CoreGroupOf(uint32_t id) {
    for (const CoreGroupItems& group : kCoreGroups) {
        if (group.ratio == id)
            return &group;
    }
    return nullptr;
}

std::optional<ItemView> Registered(uint32_t id) {
    for (const ItemView& item : RegisteredItems()) {
        if (item.descriptor.id == id)
            return item;
    }
    return std::nullopt;
}

// Fields other than value and operation go in zeroed. The returned status carries the result that
// callers test with Succeeded.
orkex::Status SetValue(const ItemView& item, int32_t value, uint32_t operation) {
    orkex::Status status{};
    status.value = value;
    status.operation = operation;
    return orkex::Set(item.trio, status);
}

// Whether a set with these bits should change what the item's get reports.
bool ReadBackFollows(Effect effect, uint32_t operation) {
    // Decides whether a differing read-back is an error. With NowOrBoot, operation 0x1 stores
    // without touching the live value, so the old reading is expected and this is false; with Now
    // the same 0x1 gives true, because such an item changes the hardware whatever the bits.
    switch (effect) {
        case Effect::NextBoot:
            return (operation & kStoreBit) != 0;
        case Effect::NowOrBoot:
            return (operation & kApplyBit) != 0;
        case Effect::ReadOnly:
            return false;
        case Effect::Now:
        case Effect::NowAndBoot:
        case Effect::Selection:
        case Effect::Unknown:
            break;
    }
    return true;
}

// What the operation bits leave undone, said before the confirmation.
std::optional<std::string> OperationNote(const ItemView& item, uint32_t operation) {
    const Effect effect = item.Kind().effect;
    const uint32_t wanted = OperationFor(effect);
    // This test must precede the next one: an item that takes effect now without the apply bit
    // would otherwise be described as changing nothing.
    if ((effect == Effect::Now || effect == Effect::NowAndBoot) && (operation & kApplyBit) == 0) {
        return fmt::format("\"{}\" changes the running hardware whatever the operation bits",
                           item.Name());
    }
    // A NextBoot item wants the store bit, so operation 0x2 shares no bit with it and gets this
    // note. The note does not refuse the set. An effect with no wanted bits is left out by the
    // first condition.
    if (wanted != 0 && (operation & wanted) == 0) {
        return fmt::format(
            "operation 0x{:X} changes nothing of \"{}\" (effect {}: {}); the item keeps its value",
            operation, item.Name(), EffectText(effect),
            effect == Effect::NextBoot ? "--store writes it" : "--store or --apply changes it");
    }
    // Equality, not a bit test: 0x3 also applies the value, so the note would be untrue for it.
    if (effect == Effect::NowOrBoot && operation == kStoreBit)
        return "stored for the next boot; the running hardware keeps its value";
    return std::nullopt;
}

// Why a set is refused before the item is called: exit 2 for the request, 1 when the item
// could not be read to plan it.
struct PlanError {
    // Deliberately not explicit: a planning function can return a formatted std::string straight
    // into its optional result, with the usage exit code. A string literal would need two
    // conversions, so those returns spell out PlanError{...}.
    PlanError(std::string why, int exit = kExitUsage) : text(std::move(why)), exitCode(exit) {}
    std::string text;
    int exitCode;
};

// The plan inside a refusal is left default constructed; nothing gathered before the refusal
// reaches the caller.
SetPlanned Refusal(std::string error, int exitCode = kExitUsage) {
    SetPlanned planned;
    planned.exitCode = exitCode;
    planned.error = std::move(error);
    return planned;
}

// --- planning the forms ---------------------------------------------------------------------

std::optional<PlanError> PlanCoreRatios(const SetRequest& r, const CoreGroupItems& group,
                                          SetPlan& plan) {
    // PlanSet calls this only once plan.select holds the group's select item, which is
    // dereferenced below without a check.
    const ParsedValue parsed = ParseValue(r.value, plan.item.Space());
    if (!parsed.ok)
        return fmt::format("\"{}\": {}", plan.item.Name(), parsed.error);
    plan.value = parsed.value;
    const int32_t cores = plan.select->descriptor.count;
    // Selection indexes end at the smaller of the two counts: 8 cores under a higher cap give 0 to
    // 7.
    const int32_t selections = std::min(cores, kMaxCoreSelections);
    // Refusing here also keeps plan.selections from ending up empty, which CarryOutCoreRatios
    // relies on when it reads the first core's text.
    if (cores <= 0)
        return fmt::format("\"{}\": the processor reports no {} cores", plan.item.Name(),
                           group.cores);
    if (r.core) {
        // The range is checked on the number as parsed, before the cast to 32 bits could alter it.
        if (*r.core < 0 || *r.core >= selections) {
            return fmt::format("--core {} is outside 0 to {} (the {} core selections of \"{}\")",
                               *r.core, selections - 1, group.cores, plan.select->Name());
        }
        plan.selections = {static_cast<int32_t>(*r.core)};
        plan.reached = fmt::format("{} core {}", group.cores, *r.core);
    } else {
        for (int32_t core = 0; core < selections; ++core) plan.selections.push_back(core);
        plan.reached = fmt::format("all {} {} cores", cores, group.cores);
    }
    plan.asked = fmt::format("{} on {}", ValueText(plan.item, plan.value), plan.reached);
    return std::nullopt;
}

std::optional<PlanError> PlanVoltage(const SetRequest& r, SetPlan& plan) {
    if (plan.item.descriptor.id == kVfPointVoltage && r.point) {
        plan.select = Registered(kVfPointSelect);
        // An unregistered select counts as zero points, so every --point is refused and the
        // dereference below is reached only with a select present.
        const int32_t points = plan.select ? plan.select->descriptor.count : 0;
        if (*r.point < 0 || *r.point >= points)
            return fmt::format("--point {} is outside 0 to {}", *r.point, points - 1);
        plan.selections = {static_cast<int32_t>(*r.point)};
        // The selection changes no hardware: it says which point the item reads and writes.
        SetValue(*plan.select, static_cast<int32_t>(*r.point), 0);
    } else if (r.point) {
        return PlanError{"--point applies to \"V/F Point Voltage\""};
    }
    // The read comes after the selection above, since the record belongs to the selected point.
    plan.voltage = ReadVoltageRecord(plan.item);
    if (!plan.voltage.record)
        return PlanError{FailedText(plan.item, "get", plan.voltage.status.result), kExitRefused};
    const VoltageLimits& limits = plan.voltage.limits;
    // Starting from the current record keeps whatever the request leaves out: --mode alone changes
    // the mode and carries the present offset and target along.
    plan.wanted = *plan.voltage.record;
    // Without this check an empty request would go through as a set to the values already there.
    if (r.value.empty() && r.mode.empty() && r.target.empty()) {
        return fmt::format("\"{}\": give an offset (-50mV){}; allowed: {}", plan.item.Name(),
                           limits.hasModeAndTarget ? ", --mode or --target" : "",
                           VoltageAllowedText(limits));
    }
    // Parses one field and applies it to plan.wanted. An empty result means success, and also a
    // field that was not given, which is left as read.
    const auto take = [&](const std::string& text, auto parse, auto apply) -> std::string {
        if (text.empty())
            return {};
        const ParsedVoltageField field = parse(text, limits);
        if (!field.ok)
            return fmt::format("\"{}\": {}; allowed: {}", plan.item.Name(), field.error,
                               VoltageAllowedText(limits));
        apply(field.value);
        return {};
    };
    // The braced list evaluates all three calls in order before the loop looks at any result, so
    // the first error in the order offset, target, mode is the one reported. Fields already
    // applied by then do no harm, because PlanSet drops the plan on refusal.
    for (std::string error :
         {take(r.value, ParseVoltageOffset, [&](int32_t v) { plan.wanted.offsetMv = v; }),
          take(r.target, ParseVoltageTarget, [&](int32_t v) { plan.wanted.targetMv = v; }),
          take(r.mode, ParseVoltageMode,
               [&](int32_t v) { plan.wanted.mode = static_cast<VoltageMode>(v); })}) {
        if (!error.empty())
            return error;
    }
    plan.asked = VoltageRecordText(plan.wanted, limits);
    if (plan.item.descriptor.id == kVfPointVoltage) {
        // Without --point the item works on the point the select holds (a batch may have set it).
        const std::optional<ItemView> select = Registered(kVfPointSelect);
        const orkex::Status selected = select ? select->Get() : orkex::Status{};
        if (r.point || Succeeded(selected.result))
            plan.asked += fmt::format(" at V/F point {}", r.point ? *r.point : selected.value);
    }
    return std::nullopt;
}

std::optional<PlanError> PlanOthers(const SetRequest& r, SetPlan& plan) {
    // Pairs arrive here for voltage and core ratio items as well, because PlanSet sends a request
    // to their own planners only when --pairs is empty.
    if (!r.pairs.empty()) {
        if (!r.value.empty())
            return PlanError{"set takes either VALUE or --pairs INDEX=VALUE,..."};
        plan.form = SetForm::Pairs;
        plan.pairs = ParsePairs(r.pairs);
        plan.asked = "the sub-items " + r.pairs;
        return std::nullopt;
    }
    if (r.value.empty())
        return PlanError{"set takes either VALUE or --pairs INDEX=VALUE,..."};
    const ParsedValue parsed = ParseValue(r.value, plan.item.Space());
    if (!parsed.ok)
        return fmt::format("\"{}\": {}", plan.item.Name(), parsed.error);
    // plan.form is not assigned on this path: a plain value relies on the form SetPlan starts
    // with.
    plan.value = parsed.value;
    plan.asked = ValueText(plan.item, plan.value);
    return std::nullopt;
}

// When error is filled in, the returned bits mean nothing, so the caller has to test error first.
uint32_t OperationOf(const SetRequest& r, const ItemView& item, std::string& error) {
    // Tests presence, not the number, so --operation 0 is passed on as 0 instead of falling back
    // to the effect's default.
    if (r.operation) {
        if (r.store || r.apply)
            error = "--operation gives the bits itself: leave out --store and --apply";
        else if (*r.operation < 0 || *r.operation > UINT32_MAX)
            error = fmt::format("--operation {} does not fit in 32 bits", *r.operation);
        return static_cast<uint32_t>(*r.operation);
    }
    if (r.store || r.apply)
        return (r.store ? kStoreBit : 0) | (r.apply ? kApplyBit : 0);
    return OperationFor(item.Kind().effect);
}

// --- carrying out ---------------------------------------------------------------------------

struct Step {
    // An empty error marks success; result holds the last answer either way.
    int32_t result = 0;
    std::string error;
};

// Select, stage and commit of one pass (one operation bit): every chosen core gets the ratio
// staged, then the commit selection writes what was staged.
Step RatioPass(const SetPlan& plan, uint32_t operation) {
    // For cores 0 and 1 the calls are: select 0, set, select 1, set, select kCommitSelection, set.
    // The select item decides what the next set of the ratio item refers to, so each selection
    // must come directly before its set.
    const ItemView& select = *plan.select;
    for (int32_t core : plan.selections) {
        SetValue(select, core, 0);
        const orkex::Status staged = SetValue(plan.item, plan.value, operation);
        // Returning here skips the commit selection, so a pass that staged only some of its cores
        // is not committed.
        if (!Succeeded(staged.result))
            return {staged.result, FailedText(plan.item, "set", staged.result)};
    }
    SetValue(select, kCommitSelection, 0);
    const orkex::Status committed = SetValue(plan.item, plan.value, operation);
    if (!Succeeded(committed.result))
        return {committed.result, FailedText(plan.item, "set", committed.result)};
    return {committed.result, {}};
}

void CarryOutCoreRatios(const SetPlan& plan, SetOutcome& out) {
    const ItemView& select = *plan.select;
    // Both the passes and the read-back loop move the selection, so the present one is remembered
    // to be put back at the end.
    const orkex::Status selectedBefore = select.Get();
    // Bit 0x2 is tested first by the items, so "both" is two passes: the store pass first, since
    // the apply pass's staging then clears the items' note that the last change was stored.
    std::vector<uint32_t> passes;
    // Operation 0x3 becomes the passes 0x1 and 0x2. Each pass drops just the other bit, so further
    // raw bits survive in both: 0x7 becomes 0x5 and 0x6.
    if (plan.operation & kStoreBit)
        passes.push_back(plan.operation & ~kApplyBit);
    if (plan.operation & kApplyBit)
        passes.push_back(plan.operation & ~kStoreBit);
    // With neither bit given, such as operation 0, one pass still runs so that the item itself
    // answers.
    if (passes.empty())
        passes.push_back(plan.operation);
    Step step;
    // A failed store pass ends the loop, and the apply pass is not tried.
    for (uint32_t operation : passes) {
        step = RatioPass(plan, operation);
        if (!step.error.empty())
            break;
    }
    out.json["result"] = step.result;
    if (!step.error.empty()) {
        out.exitCode = kExitRefused;
        out.error = step.error;
    }
    // What each core reports now.
    nlohmann::ordered_json cores = nlohmann::ordered_json::array();
    std::vector<std::string> texts;  // per core, "N/A" when not read
    std::vector<std::string> differing;
    // Runs after a failed pass too, so the report shows what each core was left with. The core
    // must be selected before every Get.
    for (int32_t core : plan.selections) {
        SetValue(select, core, 0);
        const orkex::Status status = plan.item.Get();
        const bool read = Succeeded(status.result);
        const std::string text = read ? ValueText(plan.item, status.value) : "N/A";
        cores.push_back({{"core", core},
                         {"result", status.result},
                         {"value", read ? nlohmann::ordered_json(status.value) : nullptr},
                         {"text", read ? nlohmann::ordered_json(text) : nullptr}});
        texts.push_back(text);
        // A core that could not be read counts as differing, since nothing confirms its ratio.
        if (!read || status.value != plan.value)
            differing.push_back(fmt::format("core {} reports {}", core, text));
    }
    // Put back only when the first read succeeded; otherwise there is no known selection to return
    // to.
    if (Succeeded(selectedBefore.result))
        SetValue(select, selectedBefore.value, 0);
    out.json["read_back"] = cores;
    // One value for the cores when they agree, else each core's.
    if (std::all_of(texts.begin(), texts.end(), [&](const auto& t) { return t == texts[0]; })) {
        out.readBack = fmt::format("{} on {}", texts[0], plan.reached);
    } else {
        for (size_t i = 0; i < texts.size(); ++i) {
            out.readBack += fmt::format("{}core {}: {}", i ? ", " : "", plan.selections[i],
                                        texts[i]);
        }
    }
    // An error from the passes takes precedence over a mismatch, and a mismatch counts only when
    // these operation bits should alter what the item reports.
    if (!out.error.empty() || differing.empty() ||
        !ReadBackFollows(plan.item.Kind().effect, plan.operation)) {
        return;
    }
    std::string list;
    for (const std::string& d : differing) list += (list.empty() ? "" : ", ") + d;
    out.exitCode = kExitRefused;
    out.error = fmt::format("\"{}\": asked {}, {}", plan.item.Name(),
                            ValueText(plan.item, plan.value), list);
}

void CarryOutVoltage(const SetPlan& plan, SetOutcome& out) {
    // The record is present here because PlanVoltage refuses the plan when it cannot be read.
    const VoltageRecord& before = *plan.voltage.record;
    const orkex::Status status =
        WriteVoltageRecord(plan.item, plan.voltage.limits, before, plan.wanted);
    out.json["result"] = status.result;
    if (!Succeeded(status.result)) {
        out.exitCode = kExitRefused;
        out.error = FailedText(plan.item, "set", status.result);
        return;
    }
    // Read anew instead of trusting the result code, because an item may accept a set and still
    // report something else.
    const VoltageReading after = ReadVoltageRecord(plan.item);
    out.json["read_back"] = after.record ? VoltageRecordJson(*after.record, after.limits)
                                         : nlohmann::ordered_json(nullptr);
    if (!after.record) {
        out.exitCode = kExitRefused;
        out.error = FailedText(plan.item, "get", after.status.result) + " after the set";
        return;
    }
    out.readBack = VoltageRecordText(*after.record, after.limits);
    // Compares the whole record, so a field the request never mentioned but which moved during the
    // set is an error too.
    if (*after.record != plan.wanted) {
        out.exitCode = kExitRefused;
        out.error = fmt::format("\"{}\": asked {}, the item reports {}", plan.item.Name(),
                                VoltageRecordText(plan.wanted, plan.voltage.limits), out.readBack);
    }
}

void CarryOutPairs(const SetPlan& plan, SetOutcome& out) {
    const orkex::Status status = SetWithPairs(plan.item.trio, plan.pairs, plan.operation);
    out.json["result"] = status.result;
    if (!Succeeded(status.result)) {
        out.exitCode = kExitRefused;
        out.error = FailedText(plan.item, "set", status.result);
        return;
    }
    // A sub-item list read back: every pair's value should now stand in its record.
    const BufferReply reply = GetWithBuffer(plan.item.trio);
    const std::vector<SubItem> subItems = SubItemList(reply.words);
    // Without a sub-item list there is nothing to compare, and the set stands on its result code
    // alone.
    if (subItems.empty())
        return;
    out.readBack = BufferText(reply.words);
    // The words alternate index and value: {2, 5, 3, 7} asks for 5 in sub-item 2 and 7 in sub-item
    // 3. The i + 1 bound keeps an odd last word from being read as a pair.
    for (size_t i = 0; i + 1 < plan.pairs.size(); i += 2) {
        const uint32_t index = plan.pairs[i];
        // An index past the list is not compared. Values are compared as unsigned words but
        // printed signed, so 0xFFFFFFCE reads as -50 in the message; the first mismatch ends the
        // check.
        if (index < subItems.size() && subItems[index].value != plan.pairs[i + 1]) {
            out.exitCode = kExitRefused;
            out.error = fmt::format("\"{}\": asked sub-item {} = {}, the item reports {}",
                                    plan.item.Name(), index, static_cast<int32_t>(plan.pairs[i + 1]),
                                    static_cast<int32_t>(subItems[index].value));
            return;
        }
    }
}

void CarryOutValue(const SetPlan& plan, SetOutcome& out) {
    const ItemView& item = plan.item;
    const orkex::Status status = SetValue(item, plan.value, plan.operation);
    out.json["result"] = status.result;
    if (!Succeeded(status.result)) {
        out.exitCode = kExitRefused;
        out.error = FailedText(item, "set", status.result);
        return;
    }
    // The item's rule decides how a disappointing read-back is judged: Other excuses both a failed
    // read and a different value, Clamped turns a difference into a note, and otherwise either one
    // is an error.
    const ReadBack rule = ReadBackOf(item.descriptor.id);
    const orkex::Status readBack = item.Get();
    // Recorded before the result is tested, so the JSON shows a failed read as well.
    out.json["read_back"] = StatusJson(item, readBack);
    if (!Succeeded(readBack.result)) {
        if (rule == ReadBack::Other) {
            out.notes.push_back(fmt::format("done; \"{}\" cannot be read back (get answered {})",
                                            item.Name(), ResultText(readBack.result)));
            return;
        }
        out.exitCode = kExitRefused;
        out.error = FailedText(item, "get", readBack.result) + " after the set";
        return;
    }
    out.readBack = ValueText(item, readBack.value);
    if (readBack.value == plan.value || rule == ReadBack::Other ||
        !ReadBackFollows(item.Kind().effect, plan.operation)) {
        return;
    }
    const std::string difference = fmt::format("asked {}, the item reports {}",
                                               ValueText(item, plan.value), out.readBack);
    // The exit code is left untouched: a limited value is reported as a note, not as a failure.
    if (rule == ReadBack::Clamped) {
        out.notes.push_back(fmt::format("the processor limits \"{}\": {}", item.Name(), difference));
        return;
    }
    out.exitCode = kExitRefused;
    out.error = fmt::format("\"{}\": {}", item.Name(), difference);
}

}  // namespace

// The steps build on each other: the item gives the default operation, and its id decides which
// options apply and which form is planned. For a V/F point, planning already moves the point
// selection, so a plan should be carried out before another one selects a different point.
SetPlanned PlanSet(const SetRequest& r) {
    SetPlanned planned;
    SetPlan& plan = planned.plan;
    try {
        plan.item = FindItem(r.item);
    } catch (const UsageError& e) {
        return Refusal(e.what());
    }
    std::string error;
    plan.operation = OperationOf(r, plan.item, error);
    if (!error.empty())
        return Refusal(error);
    const uint32_t id = plan.item.descriptor.id;
    const CoreGroupItems* group = CoreGroupOf(id);
    // Filled here for core ratio items only, which is why the --core check can simply test for a
    // select; PlanVoltage sets its own later.
    if (group)
        plan.select = Registered(group->select);
    if (r.core && !plan.select)
        return Refusal("--core applies to \"Performance Core Ratio\" and \"Efficient Core Ratio\"");
    // Raw pairs bypass the voltage record even on a voltage item, so --pairs together with --mode
    // or --target is refused just below.
    const bool voltage = IsVoltageRecordItem(id) && r.pairs.empty();
    if ((!r.mode.empty() || !r.target.empty()) && !voltage)
        return Refusal("--mode and --target apply to the CPU internal voltages");
    try {
        std::optional<PlanError> refused;
        if (voltage) {
            plan.form = SetForm::Voltage;
            refused = PlanVoltage(r, plan);
        } else if (plan.select && r.pairs.empty()) {
            plan.form = SetForm::CoreRatios;
            refused = PlanCoreRatios(r, *group, plan);
        } else {
            if (r.point)
                return Refusal("--point applies to \"V/F Point Voltage\"");
            refused = PlanOthers(r, plan);
        }
        if (refused)
            return Refusal(refused->text, refused->exitCode);
    } catch (const UsageError& e) {
        // Usage errors thrown by the parsing helpers become ordinary refusals, so a front end has
        // one way to learn of them.
        return Refusal(e.what());
    }
    plan.changes = ChangesText(plan.item.Kind().effect, plan.operation);
    if (std::optional<std::string> note = OperationNote(plan.item, plan.operation))
        plan.notes.push_back(*note);
    return planned;
}

// Empty when nothing changes now, which callers take as no need to ask. The wording uses
// plan.asked and plan.changes, so the plan must be complete.
std::string ConfirmationQuestion(const SetPlan& plan) {
    if (!ChangesHardwareNow(plan.item.Kind().effect, plan.operation))
        return {};
    return fmt::format("Change \"{}\" to {}? This changes {}.", plan.item.Name(), plan.asked,
                       plan.changes);
}

// Expects a plan that PlanSet returned with kExitOk. The ordered JSON keeps insertion order, so
// the form's own result and read_back land between what was asked and the closing fields.
SetOutcome CarryOutSet(const SetPlan& plan) {
    SetOutcome out;
    out.json["id"] = IdText(plan.item.descriptor.id);
    out.json["name"] = plan.item.Name();
    out.json["operation"] = plan.operation;
    out.json["asked"] = plan.asked;
    // The other forms have no single number that says everything asked, so they leave this key out
    // and rely on the text in "asked".
    if (plan.form == SetForm::Value)
        out.json["value"] = plan.value;
    switch (plan.form) {
        case SetForm::Value:
            CarryOutValue(plan, out);
            break;
        case SetForm::Pairs:
            CarryOutPairs(plan, out);
            break;
        case SetForm::Voltage:
            CarryOutVoltage(plan, out);
            break;
        case SetForm::CoreRatios:
            CarryOutCoreRatios(plan, out);
            break;
    }
    out.json["read_back_text"] =
        out.readBack.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(out.readBack);
    // The plan's notes come first, then those from carrying it out; with none the key still holds
    // an empty array.
    nlohmann::ordered_json notes = nlohmann::ordered_json::array();
    for (const std::string& n : plan.notes) notes.push_back(n);
    for (const std::string& n : out.notes) notes.push_back(n);
    out.json["notes"] = notes;
    out.json["error"] =
        out.error.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(out.error);
    out.json["exit"] = out.exitCode;
    return out;
}

}  // namespace tools
