// fwflash info: the plug-in's data exports (the version it was built for among them), its
// interface version, and the firmware running on the board as its identity record says.
#include <fmt/format.h>

#include "command.h"
#include "firmware_identity.h"
#include "update_history.h"

namespace tools {
namespace {

nlohmann::ordered_json IdentityJson(const FirmwareIdentity& id) {
    return {{"version", id.Version()},          {"model", id.model},
            {"display_model", id.displayModel}, {"maker", id.maker},
            {"board_code", id.boardCode},       {"date", id.date}};
}

int RunInfo(const PluginLibrary& plugin, const CommonOptions& o) {
    // The exports as the plug-in published them, before the read below changes its message.
    nlohmann::ordered_json exports = nlohmann::ordered_json::array();
    for (const auto& info : kDataExports) {
        void* data = plugin.Data(info.name);
        nlohmann::ordered_json value;
        switch (info.kind) {
            case ExportKind::Text:
                value = plugin.Text(info.name, info.width);
                break;
            case ExportKind::U32:
                value = Hex(*static_cast<uint32_t*>(data));
                break;
            case ExportKind::U8:
                value = fmt::format("0x{:02X}", *static_cast<uint8_t*>(data));
                break;
        }
        exports.push_back({{"name", info.name}, {"value", value}});
    }
    const std::string builtFor =
        plugin.Text("KLFX_major_version", 4) + "." + plugin.Text("KLFX_minor_version", 4);
    FlashImage flash;
    const RefusalFacts read = FactsOf(plugin, ReadImage(plugin, &flash));
    const std::optional<FirmwareIdentity> running =
        read.result == 0 ? FindIdentity(flash.data(), flash.size()) : std::nullopt;
    std::string runningNote;
    if (read.result != 0) {
        runningNote = fmt::format("not read: {} ({})", read.message, RefusalCause(plugin, read));
    } else if (!running) {
        runningNote = "the flash holds no board identity record";
    }
    const UpdateHistory history(StateFolder(o));
    const nlohmann::ordered_json interrupted = history.LastInterrupted();
    if (o.json) {
        nlohmann::ordered_json doc{{"command", "info"}, {"exports", exports}};
        doc["interface_version"] = plugin.checkSwVersion();
        doc["built_for_version"] = builtFor;
        doc["running"] = running ? IdentityJson(*running) : nlohmann::ordered_json();
        if (!runningNote.empty())
            doc["running_not_known"] = runningNote;
        doc["interrupted_update"] = interrupted;
        PrintJson(doc);
        return kExitOk;
    }
    for (size_t i = 0; i < kDataExports.size(); ++i) {
        const std::string value = exports[i]["value"];
        fmt::print("{:<34} {}\n", kDataExports[i].name,
                   kDataExports[i].kind == ExportKind::Text ? fmt::format("\"{}\"", value) : value);
    }
    fmt::print("{:<34} {}\n", "interface version", plugin.checkSwVersion());
    fmt::print("{:<34} {} (KLFX_major_version.KLFX_minor_version)\n", "plug-in built for firmware",
               builtFor);
    if (running) {
        fmt::print("{:<34} {} ({}, {})\n", "running firmware", running->Version(),
                   running->ShownModel(), running->date);
    } else {
        fmt::print("{:<34} unknown: {}\n", "running firmware", runningNote);
    }
    if (!interrupted.is_null()) {
        fmt::print("{:<34} {} -> {} at {} was interrupted: the flash may hold part of it\n",
                   "last update", HistoryField(interrupted, "from_version"),
                   HistoryField(interrupted, "to_version"), HistoryField(interrupted, "time"));
    }
    return kExitOk;
}

}  // namespace

Command AddInfoCommand(CLI::App& app, CommonOptions& options) {
    CLI::App* sub = AddSubcommand(app, options, "info",
                                  "Show the plug-in's data exports and the running firmware");
    return {sub, [&options](const PluginLibrary& plugin) { return RunInfo(plugin, options); },
            false};
}

}  // namespace tools
