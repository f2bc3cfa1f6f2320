// `tunelink power`: package power from the RAPL energy counter over an interval (as
// turbostat's PkgWatt), with the package power limits and the TDP.
#pragma once

#include <CLI/CLI.hpp>

namespace tools {

struct PowerOptions {
    double intervalSeconds = 1.0;
    int count = 1;
    bool json = false;
};

// Adds the subcommand to `app`; the options land in `options` (`json` is the tool's flag).
CLI::App* AddPowerCommand(CLI::App& app, PowerOptions& options);

// Prints the limits and `count` samples; exit code.
int CommandPower(const PowerOptions& options);

}  // namespace tools
