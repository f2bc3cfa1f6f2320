// tunelink get ITEM: the item's value, in its unit where it has one.
#include <memory>

#include <fmt/format.h>

#include "command.h"
#include "parameter_buffer.h"
#include "reading.h"
#include "voltage_record.h"

namespace tools {

Command AddGetCommand(CLI::App& app, CommonOptions& options) {
    CLI::App* sub = AddSubcommand(app, options, "get", "Read an item");
    auto key = std::make_shared<std::string>();
    sub->add_option("ITEM", *key, "Item id or display name")->required();
    auto buffer = std::make_shared<bool>(false);
    sub->add_flag("--buffer", *buffer,
                  "Offer a parameter buffer and print the sub-items or pairs the item wrote");
    return {sub, [&options, key, buffer] {
                const ItemView item = FindItem(*key);
                if (*buffer)
                    return RunGetBuffer(options, item);
                if (IsVoltageRecordItem(item.descriptor.id))
                    return RunGetVoltageRecord(options, item);
                const orkex::Status status = item.Get();
                if (options.json) {
                    nlohmann::ordered_json doc;
                    doc["id"] = fmt::format("0x{:08X}", item.descriptor.id);
                    doc["name"] = item.Name();
                    doc.update(ReadingJson(item, status));
                    PrintJson(doc);
                } else if (Succeeded(status.result)) {
                    fmt::print("{}\n", ReadingText(item, status));
                }
                return Succeeded(status.result) ? kExitOk : Refused(item, "get", status.result);
            }};
}

}  // namespace tools
