// fwflash history: every update run on this board, newest first, as the state folder keeps
// them.
#include <fmt/format.h>

#include "command.h"
#include "update_history.h"

namespace tools {
namespace {

int RunHistory(const CommonOptions& o) {
    const std::string state = StateFolder(o);
    if (state.empty())
        throw UsageError("no update history on a --fresh board: it lives for this run only");
    const UpdateHistory history(state);
    nlohmann::ordered_json updates = nlohmann::ordered_json::array();
    for (auto it = history.Entries().rbegin(); it != history.Entries().rend(); ++it)
        updates.push_back(*it);
    if (o.json) {
        PrintJson({{"command", "history"}, {"updates", updates}});
        return kExitOk;
    }
    if (updates.empty()) {
        fmt::print("no update has run on this board\n");
        return kExitOk;
    }
    fmt::print("{:<20}  {:<15}  {:<6}  {:<10}  {:<12}  {:>7}  {:>7}  {}\n", "time", "versions",
               "caller", "flags", "result", "blocks", "written", "backup");
    for (const auto& entry : updates) {
        const auto counts = entry.value("counts", nlohmann::ordered_json::object());
        fmt::print("{:<20}  {:<15}  {:<6}  {:<10}  {:<12}  {:>7}  {:>7}  {}\n",
                   HistoryField(entry, "time"),
                   HistoryField(entry, "from_version") + " -> " + HistoryField(entry, "to_version"),
                   HistoryField(entry, "caller_id"), HistoryField(entry, "flags"),
                   HistoryField(entry, "result"), HistoryField(counts, "blocks"),
                   HistoryField(counts, "written"), HistoryField(entry, "backup"));
    }
    return kExitOk;
}

}  // namespace

Command AddHistoryCommand(CLI::App& app, CommonOptions& options) {
    CLI::App* sub =
        AddSubcommand(app, options, "history", "List the updates run on this board, newest first");
    return {sub, [&options](const PluginLibrary&) { return RunHistory(options); }, false};
}

}  // namespace tools
