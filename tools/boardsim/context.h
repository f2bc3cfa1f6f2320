// What every boardsim command family shares: the global options and the one action the
// command line chose. A family adds its subcommands with Add...Commands(app, context); the
// callback of the chosen subcommand stores its action, which main runs after parsing.
#pragma once

#include <functional>
#include <string>

#include <CLI/CLI.hpp>

#include "session.h"

namespace boardsim {

struct Context {
    tools::SessionOptions session;
    bool json = false;
    // Set by the chosen subcommand; returns the exit code.
    std::function<int(Context&)> action;

    // The state folder the command works on (--state DIR, else the user's board folder);
    // throws UsageError under --fresh, which has none.
    std::string RequireState(const char* command) const;
};

}  // namespace boardsim
