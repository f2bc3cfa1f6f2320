// tunelink: the host for the item library. Loads libtunelink32.so (tunelink32.dll on
// Windows) the way a host loads it (the attach notification builds and registers the items),
// then runs one command through the callbacks the library registered with orkex. Each
// command lives in its own file.
#include <algorithm>

#include <fmt/format.h>

#include "change_journal.h"
#include "command.h"
#include "platform.h"

namespace tools {
namespace {

// Every command, in the order `--help` lists them. A new command is one file and one line.
constexpr CommandAdder kCommands[] = {
    AddListCommand,  AddDescribeCommand, AddGetCommand,   AddSetCommand,
    AddPowerCommand, AddSaveCommand,     AddApplyCommand, AddBatchCommand,
    AddFansCommand,  AddSensorsCommand,  AddUndoCommand,  AddCoresCommand,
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

// The command line as the change journal names a change: the words from the command's name.
std::string CommandText(int argc, char** argv, const std::string& name) {
    int first = 1;
    while (first < argc && argv[first] != name) ++first;
    std::string text;
    for (int i = first; i < argc; ++i) {
        const std::string word = argv[i];
        const bool plain = !word.empty() && word.find_first_of(" \t\"'") == std::string::npos;
        text += (text.empty() ? "" : " ") + (plain ? word : nlohmann::json(word).dump());
    }
    return text;
}

// A failure of the run: one line on stderr, and under --json also the document
// {"error": ..., "exit": N} on stdout.
int Fail(bool json, const std::string& reason, int exitCode) {
    const std::string text = reason.empty() ? "failed without a reason" : reason;
    fmt::print(stderr, "tunelink: {}\n", text);
    if (json)  // straight to standard output, whatever a batch was collecting
        fmt::print("{}\n", nlohmann::ordered_json{{"error", text}, {"exit", exitCode}}.dump(2));
    return exitCode;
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
        // --json may sit after the word the parser stopped at.
        const bool json = std::any_of(argv + 1, argv + argc,
                                      [](const char* a) { return std::string(a) == "--json"; });
        return Fail(json, e.what(), kExitUsage);
    }

    try {
        Session session(options.session);
        options.stateFolder = session.StateFolder();
        options.fans = std::make_shared<FanRecord>(FanRecord::Load(options.stateFolder));
        options.saveState = [&session, &options] {
            options.fans->Save();
            session.SaveState();
        };
        int rc = kExitOk;
        for (const Command& command : commands) {
            if (!command.app->parsed())
                continue;
            if (command.needsItems)
                LoadItemLibrary(options.library);
            rc = RunRecordingChanges(options, command,
                                     CommandText(argc, argv, command.app->get_name()));
        }
        if (!options.discardState)
            options.saveState();
        return rc;
    } catch (const UsageError& e) {
        return Fail(options.json, e.what(), kExitUsage);
    } catch (const std::exception& e) {
        // A failure of the tool itself (the board's state could not be written ...).
        return Fail(options.json, e.what(), kExitRefused);
    }
}

}  // namespace
}  // namespace tools

int main(int argc, char** argv) {
    return tools::Run(argc, argv);
}
