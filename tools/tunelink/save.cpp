// tunelink save FILE: every setting the items hold, in units, with the board it was read on,
// as a tuning profile.
#include <memory>

#include <fmt/format.h>

#include "atomic_file.h"
#include "command.h"
#include "profile.h"

namespace tools {
namespace {

// Both the settings and the board identity are read before the file is touched. Settings that
// could not be read do not stop the save: the profile is written with the rest, and the exit code
// reports the gap.
int RunSave(const CommonOptions& common, const std::string& path) {
    const std::vector<ItemView> items = RegisteredItems();
    // The fan record is dereferenced here, so it must be set before the command runs.
    const BoardSettings board = ReadSettings(items, *common.fans);
    const BoardIdentity identity = ReadBoardIdentity();
    // A failed or interrupted save leaves the old file.
    WriteFileAtomically(path, ProfileJson(identity, items, board.settings).dump(2) + "\n");
    if (common.json) {
        nlohmann::ordered_json doc;
        doc["file"] = path;
        doc["board"] = {{"model", identity.model}, {"firmware", identity.firmware}};
        doc["settings"] = board.settings.size();
        doc["unread"] = board.unread;
        PrintJson(doc);
    } else {
        fmt::print("saved {} settings of {} (firmware {}) to {}\n", board.settings.size(),
                   identity.model, identity.firmware, path);
    }
    if (board.unread.empty())
        return kExitOk;
    std::string names;
    for (const std::string& name : board.unread) names += (names.empty() ? "" : "; ") + name;
    // Goes to stderr, so with --json stdout still holds just the one document.
    fmt::print(stderr, "tunelink: not saved, the item answered no value: {}\n", names);
    return kExitRefused;
}

}  // namespace

Command AddSaveCommand(CLI::App& app, CommonOptions& options) {
    CLI::App* sub =
        AddSubcommand(app, options, "save", "Write every setting the items hold to a profile");
    // The parser fills this string after the function has returned, so it lives on the heap and
    // the returned action shares ownership of it. The options are captured by reference instead
    // and must outlive the command; their json flag is read when the action runs.
    auto path = std::make_shared<std::string>();
    sub->add_option("FILE", *path, "Profile file (JSON) to write")->required();
    sub->footer(
        "Values are written in the item's unit, the CPU internal voltages as mode, target and "
        "offset, the core ratios and V/F points one entry per core or point. Sensors, "
        "selections, presets and items whose set always fails are left out; tunelink apply "
        "sets the rest back.");
    return {sub, [&options, path] { return RunSave(options, *path); }};
}

}  // namespace tools
