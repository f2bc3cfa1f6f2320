// fwflash precheck [TYPE]: the plug-in's pre-update checks, all three or one.
#include <memory>

#include <fmt/format.h>

#include "command.h"

namespace tools {
namespace {

int RunPreCheck(const PluginLibrary& plugin, const CommonOptions& o,
                const std::vector<uint32_t>& requested) {
    const std::vector<uint32_t> types =
        requested.empty() ? std::vector<uint32_t>{1, 2, 3} : requested;
    nlohmann::ordered_json doc = nlohmann::ordered_json::array();
    int rc = kExitOk;
    for (uint32_t type : types) {
        uint32_t answer = 0;
        const uint32_t result = plugin.preCheck(type, &answer);
        if (result != 0)
            rc = kExitRefused;
        const std::string message = type == 1 ? plugin.Message() : std::string();
        RefusalFacts facts = FactsOf(plugin, result);
        facts.message = message;
        const std::string cause = result != 0 ? RefusalCause(plugin, facts) : std::string();
        if (o.json) {
            nlohmann::ordered_json check{
                {"type", type}, {"result", Hex(result)}, {"answer", answer}, {"message", message}};
            if (result != 0)
                check["cause"] = cause;
            doc.push_back(check);
        } else {
            fmt::print("pre-check {}: result {} answer {}{}{}\n", type, Hex(result), answer,
                       message.empty() ? "" : "  ", message);
        }
        if (result != 0)
            fmt::print(stderr, "fwflash: pre-check {} failed with {}\nfwflash: {}\n", type,
                       Hex(result), cause);
    }
    if (o.json)
        PrintJson({{"command", "precheck"}, {"checks", doc}});
    return rc;
}

}  // namespace

Command AddPreCheckCommand(CLI::App& app, CommonOptions& options) {
    CLI::App* sub =
        AddSubcommand(app, options, "precheck", "Run the pre-update checks (all, or one type)");
    auto types = std::make_shared<std::vector<uint32_t>>();
    sub->add_option("TYPE", *types, "1, 2 or 3");
    return {sub, [&options, types](const PluginLibrary& plugin) {
                return RunPreCheck(plugin, options, *types);
            }};
}

}  // namespace tools
