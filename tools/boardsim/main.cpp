// boardsim: utilities for the simulated board's state folder (--state DIR): create it,
// power-cycle it, show or edit the UEFI variables the firmware keeps in it, build capsules,
// and read or poke device state for debugging.
#include <fmt/format.h>

#include "context.h"
#include "device_commands.h"
#include "flash_commands.h"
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

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        fmt::print(stderr, "boardsim: {}\n", e.what());
        return tools::kExitUsage;
    }
    try {
        return context.action ? context.action(context) : tools::kExitUsage;
    } catch (const tools::UsageError& e) {
        fmt::print(stderr, "boardsim: {}\n", e.what());
        return tools::kExitUsage;
    } catch (const std::exception& e) {
        fmt::print(stderr, "boardsim: {}\n", e.what());
        return tools::kExitRefused;
    }
}
