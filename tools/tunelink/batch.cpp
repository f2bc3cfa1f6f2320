// tunelink batch: get, set and describe lines from standard input, run in one attach, so that
// what the library keeps between calls (a selected core, a staged ratio) carries from line to
// line. Each line is a command as on the command line:
//
//     set "Performance Core Select" 2 --store
//     get 0x03060013
//     describe "PPT Limit[W]"
//
// Blank lines and lines starting with # are skipped. A line that is not a command, or names
// an unknown item, is reported with its number and the batch goes on.
#include <iostream>
#include <memory>

#include <fmt/format.h>

#include "change_journal.h"
#include "command.h"

namespace tools {
namespace {

// The commands a line may run.
constexpr CommandAdder kLineCommands[] = {AddGetCommand, AddSetCommand, AddDescribeCommand};

int RunLine(CommonOptions& common, const std::string& line) {
    CLI::App app{"batch line"};
    app.require_subcommand(1, 1);
    CommonOptions lineOptions = common;  // --json of the batch applies to every line
    std::vector<Command> commands;
    for (CommandAdder add : kLineCommands) commands.push_back(add(app, lineOptions));
    try {
        app.parse(line, false);
    } catch (const CLI::ParseError& e) {
        throw UsageError(e.what());
    }
    int rc = kExitUsage;
    for (const Command& command : commands) {
        if (command.app->parsed())
            rc = RunRecordingChanges(lineOptions, command, "batch: " + line);
    }
    // A dry run's writes stay on the board the later lines see: the batch's board is dropped.
    if (lineOptions.discardState && !common.discardState) {
        common.discardState = true;
        fmt::print(stderr, "tunelink: a dry run in the batch: the board's state is not saved\n");
    }
    return rc;
}

int RunBatch(CommonOptions& common) {
    int rc = kExitOk;
    std::string line;
    for (size_t number = 1; std::getline(std::cin, line); ++number) {
        const size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos || line[start] == '#')
            continue;
        int lineRc;
        try {
            lineRc = RunLine(common, line.substr(start));
        } catch (const UsageError& e) {
            fmt::print(stderr, "tunelink: line {}: {}\n", number, e.what());
            lineRc = kExitUsage;
        }
        // The worst outcome of any line: a usage error over a refusal over success.
        if (lineRc == kExitUsage || (lineRc == kExitRefused && rc == kExitOk))
            rc = lineRc;
    }
    return rc;
}

}  // namespace

Command AddBatchCommand(CLI::App& app, CommonOptions& options) {
    CLI::App* sub = AddSubcommand(
        app, options, "batch", "Run get, set and describe lines from standard input in one attach");
    sub->footer(
        "One command per line, quoted as on the command line; # starts a comment line. State "
        "the library keeps (a selected core, a staged ratio) carries from line to line. The "
        "exit code is the worst of the lines'. A set that changes the running hardware needs "
        "-y on its line: standard input holds the lines, not answers.");
    return {sub, [&options] { return RunBatch(options); }};
}

}  // namespace tools
