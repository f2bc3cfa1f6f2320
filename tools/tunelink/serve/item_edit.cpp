#include "item_edit.h"

#include <fmt/format.h>

#include "command.h"

namespace tools::serve {
namespace {

EditOutcome Refusal(int status, const std::string& error) {
    return {status, {{"error", error}}};
}

bool Flag(const nlohmann::json& request, const char* name) {
    const auto found = request.find(name);
    return found != request.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace

EditOutcome EditItem(const std::string& key, const nlohmann::json& request) {
    if (!request.is_object() || !request.contains("value") ||
        !(request["value"].is_string() || request["value"].is_number_integer()))
        return Refusal(400, "the body is {\"value\": \"60x\", \"store\": false, \"apply\": "
                            "false, \"yes\": false}");
    const std::string text = request["value"].is_string()
                                 ? request["value"].get<std::string>()
                                 : fmt::format("{}", request["value"].get<long long>());
    ItemView item;
    try {
        item = FindItem(key);
    } catch (const UsageError& e) {
        return Refusal(404, e.what());
    }
    const bool store = Flag(request, "store");
    const bool apply = Flag(request, "apply");
    const uint32_t operation = (store ? kOperationStore : 0) | (apply ? kOperationApply : 0);
    const ParsedValue parsed = ParseValue(text, item.Space(), operation != 0);
    if (!parsed.ok)
        return Refusal(400, fmt::format("\"{}\": {}", item.Name(), parsed.error));
    if (ChangesHardwareNow(item.Kind().effect, operation) && !Flag(request, "yes")) {
        EditOutcome ask = Refusal(409, "this set changes the running hardware: confirm it (\"yes\": true)");
        ask.body["confirm"] = fmt::format("Change \"{}\" on the running hardware to {}?",
                                          item.Name(), ValueText(item, parsed.value));
        return ask;
    }
    orkex::Status status{};
    status.value = parsed.value;
    status.operation = operation;
    status = orkex::Set(item.trio, status);
    nlohmann::ordered_json doc;
    doc["id"] = fmt::format("0x{:08X}", item.descriptor.id);
    doc["name"] = item.Name();
    doc["result"] = status.result;
    doc["value"] = parsed.value;
    doc["operation"] = operation;
    if (!Succeeded(status.result)) {
        doc["error"] = fmt::format("set {:08X} answered result {}", item.descriptor.id,
                                   ResultText(status.result));
        return {422, doc};
    }
    doc["readBack"] = StatusJson(item, item.Get());
    return {200, doc};
}

}  // namespace tools::serve
