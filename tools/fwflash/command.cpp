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

RefusalFacts FactsOf(const PluginLibrary& plugin, uint32_t result) {
    RefusalFacts facts;
    facts.result = result;
    facts.message = plugin.Message();
    facts.callerId = plugin.CallerId();
    return facts;
}

int Outcome(const PluginLibrary& plugin, bool json, nlohmann::ordered_json doc, const char* what,
            const RefusalFacts& facts) {
    const bool failed = facts.result != 0;
    const std::string cause = failed ? RefusalCause(plugin, facts) : std::string();
    if (json) {
        doc["result"] = Hex(facts.result);
        doc["message"] = facts.message;
        doc["block_count"] = plugin.BlockCount();
        if (failed) {
            doc["cause"] = cause;
            doc["error"] = fmt::format("{} failed with {}: {}", what, Hex(facts.result), cause);
            doc["exit"] = kExitRefused;
        }
        PrintJson(doc);
    } else if (!facts.message.empty() || !failed) {
        fmt::print("{}\n", facts.message);
    }
    if (!failed)
        return kExitOk;
    fmt::print(stderr, "fwflash: {} failed with {}\nfwflash: {}\n", what, Hex(facts.result), cause);
    return kExitRefused;
}

std::string StateFolder(const CommonOptions& options) {
    return options.session.StateFolder();
}

uint32_t ReadImage(const PluginLibrary& plugin, FlashImage* image) {
    image->resize(kFlashSize);
    uint32_t size = kFlashSize;
    return plugin.getImage(image->data(), &size);
}

}  // namespace tools
