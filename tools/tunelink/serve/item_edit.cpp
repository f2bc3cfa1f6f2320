/*
 * Turns one JSON request into one set of an item, in stages that can each end it: the fields are
 * read into a SetRequest, PlanSet checks them, a plan with a question waits for consent, and only
 * then does CarryOutSet act. A refusal at one stage keeps the later ones from running. Nothing is
 * kept between requests, so a confirming request must carry all its fields again and is planned
 * anew.
 */
#include "item_edit.h"

#include <fmt/format.h>

#include "command.h"
#include "set_item.h"

namespace tools::serve {
namespace {

EditOutcome Refusal(int status, const std::string& error) {
    return {status, {{"error", error}}};
}

// The request's fields of `tunelink set`; a field of the wrong type is an error.
struct RequestReader {
    const nlohmann::json& request;
    // Stays empty while the fields read so far fit. A later misfit overwrites an earlier one, so
    // the caller reports the last.
    std::string error;

    std::string Text(const char* name) {
        const auto found = request.find(name);
        if (found == request.end() || found->is_null())
            return {};
        if (found->is_string())
            return found->get<std::string>();
        // A bare 60 is taken as the text "60"; 60.5 is not an integer and ends in the error below.
        if (found->is_number_integer())
            return fmt::format("{}", found->get<long long>());
        error = fmt::format("\"{}\" is a text (\"60x\", \"Auto\") or a whole number", name);
        return {};
    }
    bool Flag(const char* name) {
        const auto found = request.find(name);
        if (found == request.end() || found->is_null())
            return false;
        if (!found->is_boolean())
            error = fmt::format("\"{}\" is true or false", name);
        return found->is_boolean() && found->get<bool>();
    }
    // Nothing means not given, which keeps "core": 0 apart from an absent core.
    std::optional<long long> Number(const char* name) {
        const auto found = request.find(name);
        if (found == request.end() || found->is_null())
            return std::nullopt;
        if (!found->is_number_integer()) {
            error = fmt::format("\"{}\" is a whole number", name);
            return std::nullopt;
        }
        return found->get<long long>();
    }
};

}  // namespace

EditOutcome EditItem(const std::string& key, const nlohmann::json& request) {
    if (!request.is_object())
        return Refusal(400, "the body is a JSON object: {\"value\": \"60x\"} (the fields of "
                            "tunelink set: store, apply, operation, core, mode, target, point, "
                            "pairs, and yes to confirm)");
    RequestReader read{request, {}};
    SetRequest set;
    set.item = key;
    set.value = read.Text("value");
    set.pairs = read.Text("pairs");
    set.mode = read.Text("mode");
    set.target = read.Text("target");
    set.core = read.Number("core");
    set.point = read.Number("point");
    set.store = read.Flag("store");
    set.apply = read.Flag("apply");
    set.operation = read.Number("operation");
    const bool yes = read.Flag("yes");
    // One check after all the reads is enough: a misfit only yields an empty value, and nothing
    // has been planned yet.
    if (!read.error.empty())
        return Refusal(400, read.error);

    const SetPlanned planned = PlanSet(set);
    if (planned.exitCode != kExitOk)
        return Refusal(planned.exitCode == kExitUsage ? 400 : 422, planned.error);
    const SetPlan& plan = planned.plan;
    // "yes" makes no difference to a plan that has no question.
    if (const std::string question = ConfirmationQuestion(plan); !question.empty() && !yes) {
        EditOutcome ask = Refusal(409, "this set changes the running hardware: confirm it with "
                                       "\"yes\": true");
        ask.body["confirm"] = question;
        ask.body["notes"] = plan.notes;
        return ask;
    }
    SetOutcome outcome = CarryOutSet(plan);
    return {outcome.exitCode == kExitOk ? 200 : 422, std::move(outcome.json)};
}

}  // namespace tools::serve
