// tunelink: the host for the item library. Loads libtunelink32.so (tunelink32.dll on
// Windows) the way a host loads it (the attach notification builds and registers the items),
// then runs one command through the callbacks the library registered with orkex. Each
// command lives in its own file.
#include <fmt/format.h>

#include "command.h"
#include "platform.h"

namespace tools {
namespace {

// Every command, in the order `--help` lists them. A new command is one file and one line.
constexpr CommandAdder kCommands[] = {
    AddListCommand, AddDescribeCommand, AddGetCommand,   AddSetCommand,  AddPowerCommand,
    AddSaveCommand, AddApplyCommand,    AddBatchCommand, AddFansCommand, AddSensorsCommand,
    AddCoresCommand,
#ifdef TUNELINK_SERVE  // the Linux build, with Debian's cpp-httplib
    AddServeCommand,
#endif
};

void LoadItemLibrary(const std::string& library) {
    const std::string path =
        library.empty() ? BesideExecutable(platform::SharedLibraryFileName("tunelink32")) : library;
    // The library stays loaded for the life of the process, as in a real host.
    std::string error;
    if (!platform::LoadSharedLibrary(path, true, error))
        throw UsageError(fmt::format("cannot load {}: {}", path, error));
}

int Run(int argc, char** argv) {
    CLI::App app{"tunelink: read and change the board's settings and sensors"};
    app.require_subcommand(1);
    // The global options may also follow the command: "tunelink get ITEM --trace".
    app.fallthrough();
    CommonOptions options;
    options.session.AddTo(app);
    app.add_flag("--json", options.json, "Machine-readable output (one JSON document)");
    app.add_option("--library", options.library,
                   "Item library to load instead of the tunelink32 library beside the tool");

    std::vector<Command> commands;
    for (CommandAdder add : kCommands) commands.push_back(add(app, options));

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        fmt::print(stderr, "tunelink: {}\n", e.what());
        return kExitUsage;
    }

    try {
        Session session(options.session);
        options.saveState = [&session] { session.SaveState(); };
        int rc = kExitOk;
        for (const Command& command : commands) {
            if (!command.app->parsed())
                continue;
            if (command.needsItems)
                LoadItemLibrary(options.library);
            rc = command.run();
        }
        if (!options.discardState)
            session.SaveState();
        return rc;
    } catch (const UsageError& e) {
        fmt::print(stderr, "tunelink: {}\n", e.what());
        return kExitUsage;
    } catch (const std::exception& e) {
        // A failure of the tool itself (the board's state could not be written ...).
        fmt::print(stderr, "tunelink: {}\n", e.what());
        return kExitRefused;
    }
}

}  // namespace
}  // namespace tools

int main(int argc, char** argv) {
    return tools::Run(argc, argv);
}
