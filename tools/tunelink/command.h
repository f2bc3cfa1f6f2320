// The commands of tunelink, one file each. A command adds its subcommand and options to the
// application and returns what runs it once the session is up and the item library is
// loaded; main.cpp lists the commands in one table.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "fan_record.h"
#include "item_view.h"
#include "orkex/orkex.h"
#include "session.h"

namespace tools {

// Options every command shares.
struct CommonOptions {
    SessionOptions session;
    bool json = false;
    std::string library;        // the item library; empty: the tunelink32 library beside the tool
    bool discardState = false;  // a dry run: the board's state is not saved afterwards
    // Saves the board's state now (a long run saves after each change); set once the
    // session is up.
    std::function<void()> saveState;
    std::string stateFolder;    // the board folder of the run; empty with --fresh
    std::shared_ptr<FanRecord> fans;  // what tunelink set on the fans since power-on
};

struct Command {
    CLI::App* app;
    std::function<int()> run;
    bool needsItems = true;  // false: runs on the board alone, the item library stays unloaded
    // The items a run of the command may change (their settings are recorded for undo); none
    // for a command that records its own changes or changes nothing.
    std::function<std::vector<uint32_t>()> changes = nullptr;
};

using CommandAdder = Command (*)(CLI::App& app, CommonOptions& options);

Command AddListCommand(CLI::App& app, CommonOptions& options);
Command AddDescribeCommand(CLI::App& app, CommonOptions& options);
Command AddGetCommand(CLI::App& app, CommonOptions& options);
Command AddSetCommand(CLI::App& app, CommonOptions& options);
Command AddPowerCommand(CLI::App& app, CommonOptions& options);
Command AddSaveCommand(CLI::App& app, CommonOptions& options);
Command AddApplyCommand(CLI::App& app, CommonOptions& options);
Command AddBatchCommand(CLI::App& app, CommonOptions& options);
Command AddFansCommand(CLI::App& app, CommonOptions& options);
Command AddSensorsCommand(CLI::App& app, CommonOptions& options);
Command AddUndoCommand(CLI::App& app, CommonOptions& options);

// The documents of the views, as --json prints them.
nlohmann::ordered_json FansJson(const FanRecord& record);
Command AddCoresCommand(CLI::App& app, CommonOptions& options);
Command AddServeCommand(CLI::App& app, CommonOptions& options);

// The subcommand with the options every command has (--json).
CLI::App* AddSubcommand(CLI::App& app, CommonOptions& options, const std::string& name,
                        const std::string& description);

inline constexpr int32_t kResultDone = 1;
inline constexpr int32_t kResultDoneDefault = 0x21;
inline constexpr uint32_t kOperationStore = 0x1;
inline constexpr uint32_t kOperationApply = 0x2;

bool Succeeded(int32_t result);
// What the item library's result codes mean, for the refusal message.
std::string ResultText(int32_t result);
void PrintJson(const nlohmann::ordered_json& doc);
// While `into` is set, PrintJson adds its documents to it instead of printing them: a batch
// gives one document for all of its lines. Null prints again.
void CollectJson(std::vector<nlohmann::ordered_json>* into);

// One item as `tunelink list --json` shows it (the item is read).
nlohmann::ordered_json ListedItemJson(const ItemView& item);

// The document of `tunelink cores --json` (it selects each core in turn, and restores the
// selection).
nlohmann::ordered_json CoresDocument();

// What failed and where: "set \"Fast Boot\" (0x10080003) failed on the firmware variable
// store: result 0 (failed)".
std::string FailedText(const ItemView& item, const char* operation, int32_t result);
// The line for an operation the item refused, on stderr; the exit code for it.
int Refused(const ItemView& item, const char* operation, int32_t result);

// Asks on the terminal before a set changes the running hardware; false when the user says
// no. Off a terminal it refuses (UsageError) unless `yes` was given.
bool ConfirmLiveChange(const std::string& question, bool yes);

}  // namespace tools
