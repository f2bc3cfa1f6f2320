#include "state_commands.h"

#include <filesystem>

#include "state_folder.h"

#include <fmt/format.h>

namespace boardsim {

std::string Context::RequireState(const char* command) const {
    if (session.fresh) {
        throw tools::UsageError(
            fmt::format("{} works on a state folder: drop --fresh (--state DIR names one)", command));
    }
    return session.StateFolder();
}

void AddStateCommands(CLI::App& app, Context& context) {
    auto* init = app.add_subcommand(
        "init", "Write the board's non-volatile state, as the profile gives it, to --state DIR");
    init->callback([&context] {
        context.action = [](Context& c) {
            const std::string dir = c.RequireState("init");
            tools::StateFolderLock lock(dir, tools::StateFolderLock::Mode::Create,
                                        c.session.StateWait());
            // A fresh board: whatever the folder held before is replaced, not loaded.
            tools::SessionOptions fresh = c.session;
            fresh.stateDir.clear();
            fresh.fresh = true;
            tools::Session session(fresh);
            try {
                session.Board().InitState(dir);
            } catch (const std::exception& e) {
                throw tools::UsageError(fmt::format("--state {}: {}", dir, e.what()));
            }
            fmt::print("initialized {}\n", dir);
            return tools::kExitOk;
        };
    });

    auto* cycle = app.add_subcommand(
        "power-cycle",
        "Switch the board of --state DIR off and on: volatile state back to its power-on "
        "values, non-volatile state kept");
    cycle->callback([&context] {
        context.action = [](Context& c) {
            const std::string dir = c.RequireState("power-cycle");
            tools::Session session(c.session, tools::StateLoad::PowerCycled);
            session.Board().PowerCycle();
            session.SaveState();
            fmt::print("power-cycled {}\n", dir);
            return tools::kExitOk;
        };
    });
}

}  // namespace boardsim
