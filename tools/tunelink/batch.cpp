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
#include <algorithm>
#include <iostream>
#include <memory>

#include <fmt/format.h>

#include "change_journal.h"
#include "command.h"

namespace tools {
namespace {

// The commands a line may run.
constexpr CommandAdder kLineCommands[] = {AddGetCommand, AddSetCommand, AddDescribeCommand};
constexpr const char* kLineCommandNames = "get, set or describe";

// A line split into words as a shell splits them: blanks separate words, double or single
// quotes hold blanks, a backslash takes the next character as it is (outside single quotes).
// An unclosed quote or a trailing backslash is refused: the line is not run.
std::vector<std::string> SplitLine(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    char quote = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            } else if (c == '\\' && quote == '"' && i + 1 < line.size()) {
                word += line[++i];
            } else {
                word += c;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
            inWord = true;
        } else if (c == '\\') {
            if (i + 1 == line.size())
                throw UsageError("a backslash ends the line");
            word += line[++i];
            inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quote != 0)
        throw UsageError(fmt::format("the quote {} is not closed; the line was not run", quote));
    if (inWord)
        words.push_back(word);
    return words;
}

int RunLine(CommonOptions& common, const std::string& line) {
    std::vector<std::string> words = SplitLine(line);
    if (words.empty())
        return kExitOk;
    for (const std::string& word : words) {
        if (word == "--help" || word == "-h")
            throw UsageError(fmt::format(
                "{} asks for help, which a batch line does not give: tunelink {} --help shows "
                "the options",
                word, words.front().rfind('-', 0) == 0 ? std::string("COMMAND") : words.front()));
    }
    CLI::App app{"batch line"};
    app.require_subcommand(1, 1);
    CommonOptions lineOptions = common;  // --json of the batch applies to every line
    std::vector<Command> commands;
    for (CommandAdder add : kLineCommands) commands.push_back(add(app, lineOptions));
    if (std::none_of(commands.begin(), commands.end(),
                     [&](const Command& c) { return c.app->get_name() == words.front(); }))
        throw UsageError(fmt::format("\"{}\" is not a batch command: a line is {}", words.front(),
                                     kLineCommandNames));
    // CLI11 takes the words last first.
    std::reverse(words.begin(), words.end());
    try {
        app.parse(words);
    } catch (const CLI::ParseError& e) {
        const std::string what = e.what();
        throw UsageError(what.empty() ? std::string("the line is not a command") : what);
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
    // With --json the lines' documents come out as one: [{"line", "exit", "output" | "error"}].
    nlohmann::ordered_json results = nlohmann::ordered_json::array();
    std::vector<nlohmann::ordered_json> documents;
    std::string line;
    for (size_t number = 1; std::getline(std::cin, line); ++number) {
        const size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos || line[start] == '#')
            continue;
        int lineRc;
        std::string error;
        documents.clear();
        if (common.json)
            CollectJson(&documents);
        try {
            lineRc = RunLine(common, line.substr(start));
        } catch (const UsageError& e) {
            error = e.what();
            fmt::print(stderr, "tunelink: line {}: {}\n", number, error);
            lineRc = kExitUsage;
        }
        CollectJson(nullptr);
        if (common.json) {
            nlohmann::ordered_json result = {{"line", number}, {"exit", lineRc}};
            if (!error.empty())
                result["error"] = error;
            else
                result["output"] = documents.empty() ? nlohmann::ordered_json(nullptr)
                                                     : nlohmann::ordered_json(documents.front());
            results.push_back(result);
        }
        // The worst outcome of any line: a usage error over a refusal over success.
        if (lineRc == kExitUsage || (lineRc == kExitRefused && rc == kExitOk))
            rc = lineRc;
    }
    if (common.json)
        PrintJson(results);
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
