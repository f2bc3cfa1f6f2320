// tunelink list: every registered item with its value, range and when a set takes effect.
#include <fmt/format.h>

#include "command.h"
#include "voltage_record.h"

namespace tools {

nlohmann::ordered_json ListedItemJson(const ItemView& item) {
    return IsVoltageRecordItem(item.descriptor.id) ? VoltageItemJson(item)
                                                   : ItemJson(item, item.Get());
}

Command AddListCommand(CLI::App& app, CommonOptions& options) {
    CLI::App* sub = AddSubcommand(app, options, "list", "List every registered item");
    sub->footer(
        "The \"effect\" column: now = a set changes the running hardware at once; now/boot = "
        "--apply changes it at once, --store for the next boot; boot = a stored setting the "
        "firmware uses at the next boot; read = reports only; select = chooses what another "
        "item works on.");
    return {sub, [&options] {
                std::vector<ItemView> items = RegisteredItems();
                if (options.json) {
                    nlohmann::ordered_json doc = nlohmann::ordered_json::array();
                    for (const auto& item : items) doc.push_back(ListedItemJson(item));
                    PrintJson(doc);
                    return kExitOk;
                }
                fmt::print("{:<10}  {:<44}  {:>24}  {:<8}  {}\n", "id", "name", "value", "effect",
                           "range / options");
                for (const auto& item : items) {
                    if (IsVoltageRecordItem(item.descriptor.id)) {
                        const VoltageReading reading = ReadVoltageRecord(item);
                        fmt::print("{:08X}    {:<44}  {:>24}  {:<8}  {}\n", item.descriptor.id,
                                   item.Name(), VoltageReadingText(reading),
                                   EffectText(item.Kind().effect),
                                   reading.record ? VoltageAllowedText(reading.limits) : "");
                        continue;
                    }
                    const orkex::Status status = item.Get();
                    const std::string value = Succeeded(status.result)
                                                  ? ValueText(item, status.value)
                                                  : fmt::format("result {}", status.result);
                    fmt::print("{:08X}    {:<44}  {:>24}  {:<8}  {}\n", item.descriptor.id,
                               item.Name(), value, EffectText(item.Kind().effect), RangeText(item));
                }
                return kExitOk;
            }};
}

}  // namespace tools
