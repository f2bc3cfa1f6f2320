// The commands of fwflash, one file each. A command adds its subcommand and options to the
// application and returns what runs it once the session is up and the plug-in is loaded;
// main.cpp lists the commands in one table.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "plugin_library.h"
#include "session.h"

namespace tools {

inline constexpr uint32_t kFlashSize = 0x2000000;

// Options every command shares.
struct CommonOptions {
    SessionOptions session;
    bool json = false;
    std::string callerId = "0x0102";
    std::string flags = "0";
    uint32_t updateFlags = 0;  // --flags, parsed once the command line is read
};

struct Command {
    CLI::App* app;
    std::function<int(const PluginLibrary& plugin)> run;
    bool writesCallerId = true;  // false: the plug-in's exports are shown as it published them
};

using CommandAdder = Command (*)(CLI::App& app, CommonOptions& options);

Command AddInfoCommand(CLI::App& app, CommonOptions& options);
Command AddValidateCommand(CLI::App& app, CommonOptions& options);
Command AddUpdateCommand(CLI::App& app, CommonOptions& options);
Command AddReadCommand(CLI::App& app, CommonOptions& options);
Command AddPreCheckCommand(CLI::App& app, CommonOptions& options);

// The subcommand with the options every command has (--json, --flags).
CLI::App* AddSubcommand(CLI::App& app, CommonOptions& options, const std::string& name,
                        const std::string& description);

std::string Hex(uint32_t value);
void PrintJson(const nlohmann::ordered_json& doc);

// The outcome of a plug-in step: its message (on stdout, or in `doc` under --json) and, when
// `result` is a failure, the line naming the step on stderr; the exit code for it. `message`
// is the plug-in's text of the step that gave `result`.
int Outcome(const PluginLibrary& plugin, const char* what, uint32_t result, bool json,
            nlohmann::ordered_json doc, const std::string& message);
int Outcome(const PluginLibrary& plugin, const char* what, uint32_t result, bool json,
            nlohmann::ordered_json doc);

// The image as the plug-in reads it; the ranges the board lets nobody read stay erased.
uint32_t ReadImage(const PluginLibrary& plugin, std::vector<uint8_t>* image);

}  // namespace tools
