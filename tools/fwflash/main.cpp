// fwflash / fwflash32: the flashing tool for the firmware-update plug-in of its own width.
// It writes the caller identifier, then validates, updates, reads back or pre-checks through
// the plug-in's exports, as the board vendor's flashing tool does. Each command lives in its
// own file.
#include <algorithm>

#include <fmt/format.h>

#include "command.h"

namespace tools {
namespace {

// Every command, in the order `--help` lists them. A new command is one file and one line.
constexpr CommandAdder kCommands[] = {
    AddInfoCommand,    AddValidateCommand, AddUpdateCommand,   AddVerifyCommand,
    AddHistoryCommand, AddReadCommand,     AddPreCheckCommand,
};

// An input or usage error: one line on stderr and, under --json, the document for it.
int UsageFailure(bool json, const std::string& reason) {
    fmt::print(stderr, "fwflash: {}\n", reason);
    if (json)
        PrintJson({{"error", reason}, {"exit", kExitUsage}});
    return kExitUsage;
}

int Run(int argc, char** argv) {
    CLI::App app{"fwflash: validate, flash and read the board's firmware through the plug-in"};
    app.require_subcommand(1);
    CommonOptions options;
    options.session.AddTo(app);
    app.add_option("--caller-id", options.callerId, "Caller identifier written to KLFX_caller_id");
    app.add_option("--flags", options.flags, "Update flags (validate, update)");
    app.add_flag("--json", options.json, "One JSON document per command");

    std::vector<Command> commands;
    for (CommandAdder add : kCommands) commands.push_back(add(app, options));

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // --json may be among what could not be parsed.
        const bool json = std::any_of(argv + 1, argv + argc,
                                      [](const char* arg) { return std::string(arg) == "--json"; });
        return UsageFailure(json, e.what());
    }

    try {
        const auto callerId = static_cast<uint32_t>(ParseInteger(options.callerId, "--caller-id"));
        options.updateFlags = static_cast<uint32_t>(ParseInteger(options.flags, "--flags"));
        Session session(options.session);
        PluginLibrary plugin;
        int rc = kExitOk;
        for (const Command& command : commands) {
            if (!command.app->parsed())
                continue;
            if (command.writesCallerId)
                plugin.CallerId() = callerId;
            rc = command.run(plugin);
        }
        session.SaveState();
        return rc;
    } catch (const UsageError& e) {
        return UsageFailure(options.json, e.what());
    } catch (const std::exception& e) {
        // A failure of the tool itself (a file it could not write ...).
        fmt::print(stderr, "fwflash: {}\n", e.what());
        if (options.json)
            PrintJson({{"error", e.what()}, {"exit", kExitRefused}});
        return kExitRefused;
    }
}

}  // namespace
}  // namespace tools

int main(int argc, char** argv) {
    return tools::Run(argc, argv);
}
