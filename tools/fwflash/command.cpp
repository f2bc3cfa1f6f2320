#include "command.h"

#include <fmt/format.h>

namespace tools {

CLI::App* AddSubcommand(CLI::App& app, CommonOptions& options, const std::string& name,
                        const std::string& description) {
    CLI::App* sub = app.add_subcommand(name, description);
    sub->add_flag("--json", options.json, "One JSON document per command");
    sub->add_option("--flags", options.flags, "Update flags (validate, update)");
    return sub;
}

std::string Hex(uint32_t value) {
    return fmt::format("0x{:08X}", value);
}

void PrintJson(const nlohmann::ordered_json& doc) {
    fmt::print("{}\n", doc.dump(2));
}

int Outcome(const PluginLibrary& plugin, const char* what, uint32_t result, bool json,
            nlohmann::ordered_json doc, const std::string& message) {
    if (json) {
        doc["result"] = Hex(result);
        doc["message"] = message;
        doc["block_count"] = plugin.BlockCount();
        PrintJson(doc);
    } else {
        fmt::print("{}\n", message);
    }
    if (result != 0) {
        fmt::print(stderr, "fwflash: {} failed with {}: {}\n", what, Hex(result), message);
        return kExitRefused;
    }
    return kExitOk;
}

int Outcome(const PluginLibrary& plugin, const char* what, uint32_t result, bool json,
            nlohmann::ordered_json doc) {
    return Outcome(plugin, what, result, json, std::move(doc), plugin.Message());
}

uint32_t ReadImage(const PluginLibrary& plugin, std::vector<uint8_t>* image) {
    image->assign(kFlashSize, 0xFF);
    uint32_t size = kFlashSize;
    return plugin.getImage(image->data(), &size);
}

}  // namespace tools
