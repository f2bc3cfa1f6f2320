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
        if (o.json) {
            doc.push_back({{"type", type},
                           {"result", Hex(result)},
                           {"answer", answer},
                           {"message", message}});
        } else {
            fmt::print("pre-check {}: result {} answer {}{}{}\n", type, Hex(result), answer,
                       message.empty() ? "" : "  ", message);
        }
    }
    if (o.json)
        PrintJson(types.size() == 1 ? doc[0] : doc);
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
