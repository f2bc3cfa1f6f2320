// tunelink list: every registered item with its value, range and when a set takes effect.
#include <fmt/format.h>

#include "command.h"
#include "reading.h"
#include "voltage_record.h"

namespace tools {

nlohmann::ordered_json ListedItemJson(const ItemView& item) {
    if (IsVoltageRecordItem(item.descriptor.id))
        return VoltageItemJson(item);
    // The descriptor and what the get gave: null values for none.
    nlohmann::ordered_json j = DescriptorJson(item);
    j["get"] = ReadingJson(item, item.Get());
    return j;
}

Command AddListCommand(CLI::App& app, CommonOptions& options) {
    CLI::App* sub = AddSubcommand(app, options, "list", "List every registered item");
    sub->footer(
        "The \"effect\" column: now = a set changes the running hardware at once; now/boot = "
        "--apply changes it at once, --store for the next boot; now+boot = every set changes "
        "it at once, --store also for the next boot; boot = a stored setting the "
        "firmware uses at the next boot; read = reports only; select = chooses what another "
        "item works on. A value the item did not give (its get failed, or the sensor is "
        "absent) is N/A.");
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
                    const std::string value = ReadingText(item, item.Get());
                    fmt::print("{:08X}    {:<44}  {:>24}  {:<8}  {}\n", item.descriptor.id,
                               item.Name(), value, EffectText(item.Kind().effect), RangeText(item));
                }
                return kExitOk;
            }};
}

}  // namespace tools
