// boardsim: utilities for the simulated board's state folder (--state DIR): create it,
// power-cycle it, show or edit the UEFI variables the firmware keeps in it, build capsules,
// and read or poke device state for debugging.
#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "context.h"
#include "device_commands.h"
#include "flash_commands.h"
#include "inspect.h"
#include "state_commands.h"
#include "var_commands.h"

int main(int argc, char** argv) {
    CLI::App app{"boardsim: create and inspect the simulated board's state"};
    app.require_subcommand(1);
    boardsim::Context context;
    context.session.AddTo(app);
    boardsim::AddStateCommands(app, context);
    boardsim::AddVarCommands(app, context);
    boardsim::AddFlashCommands(app, context);
    boardsim::AddDeviceCommands(app, context);
    boardsim::AddInspectCommand(app, context);

    // A failure: one line on stderr, and under --json the document {"error": ..., "exit": N}.
    auto fail = [&](bool json, const std::string& reason, int exitCode) {
        const std::string text = reason.empty() ? "failed without a reason" : reason;
        fmt::print(stderr, "boardsim: {}\n", text);
        if (json)
            fmt::print("{}\n", nlohmann::ordered_json{{"error", text}, {"exit", exitCode}}.dump(2));
        return exitCode;
    };
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // --json may sit after the word the parser stopped at.
        const bool json = std::any_of(argv + 1, argv + argc,
                                      [](const char* a) { return std::string(a) == "--json"; });
        return fail(json, e.what(), tools::kExitUsage);
    }
    try {
        return context.action ? context.action(context) : tools::kExitUsage;
    } catch (const tools::UsageError& e) {
        return fail(context.json, e.what(), tools::kExitUsage);
    } catch (const std::exception& e) {
        return fail(context.json, e.what(), tools::kExitRefused);
    }
}
