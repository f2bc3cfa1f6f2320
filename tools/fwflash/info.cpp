// fwflash info: the plug-in's data exports and interface version.
#include <fmt/format.h>

#include "command.h"

namespace tools {
namespace {

int RunInfo(const PluginLibrary& plugin, const CommonOptions& o) {
    nlohmann::ordered_json doc;
    for (const auto& info : kDataExports) {
        void* data = plugin.Data(info.name);
        switch (info.kind) {
            case ExportKind::Text:
                doc[info.name] = plugin.Text(info.name, info.width);
                break;
            case ExportKind::U32:
                doc[info.name] = Hex(*static_cast<uint32_t*>(data));
                break;
            case ExportKind::U8:
                doc[info.name] = fmt::format("0x{:02X}", *static_cast<uint8_t*>(data));
                break;
        }
    }
    doc["interface_version"] = plugin.checkSwVersion();
    if (o.json) {
        PrintJson(doc);
        return kExitOk;
    }
    for (const auto& info : kDataExports) {
        const auto& value = doc[info.name];
        fmt::print("{:<34} {}\n", info.name,
                   info.kind == ExportKind::Text ? fmt::format("\"{}\"", value.get<std::string>())
                                                 : value.get<std::string>());
    }
    fmt::print("{:<34} {}\n", "interface version", plugin.checkSwVersion());
    return kExitOk;
}

}  // namespace

Command AddInfoCommand(CLI::App& app, CommonOptions& options) {
    CLI::App* sub = AddSubcommand(app, options, "info", "Show the plug-in's data exports");
    return {sub, [&options](const PluginLibrary& plugin) { return RunInfo(plugin, options); },
            false};
}

}  // namespace tools
