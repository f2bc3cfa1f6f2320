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
#include "refusal_cause.h"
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
Command AddVerifyCommand(CLI::App& app, CommonOptions& options);
Command AddHistoryCommand(CLI::App& app, CommonOptions& options);
Command AddReadCommand(CLI::App& app, CommonOptions& options);
Command AddPreCheckCommand(CLI::App& app, CommonOptions& options);

// The subcommand with the options every command has (--json, --flags).
CLI::App* AddSubcommand(CLI::App& app, CommonOptions& options, const std::string& name,
                        const std::string& description);

std::string Hex(uint32_t value);
void PrintJson(const nlohmann::ordered_json& doc);

// The result of a plug-in step with the plug-in's text (`facts.message`) and what the tool
// knows around it; FactsOf fills the result, the message and the caller id.
RefusalFacts FactsOf(const PluginLibrary& plugin, uint32_t result);

// The outcome of a plug-in step: the plug-in's message once (on stdout, or in `doc` under
// --json) and, when the step failed, a line naming the step and its code and one naming the
// cause on stderr (under --json: "cause", "error" and "exit" in `doc`); the exit code.
int Outcome(const PluginLibrary& plugin, bool json, nlohmann::ordered_json doc, const char* what,
            const RefusalFacts& facts);

// The state folder of the run, where the update history and the backups live; empty when the
// board lives for this run only.
std::string StateFolder(const CommonOptions& options);

// An allocator whose elements start uninitialised: the pages of a buffer nothing writes to
// are never touched, so they take no memory.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitializedAllocator<U>;
    };
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// The 32 MiB image as the plug-in's read fills it. The ranges the read leaves alone
// (kUnreadRanges: the ME region, "FV_MAIN_EXTENDED" behind the extension) are never written
// here and take no memory; every file the tool makes of an image holds them erased
// (ImagePieceAt).
using FlashImage = std::vector<uint8_t, UninitializedAllocator<uint8_t>>;

// The image as the plug-in reads it.
uint32_t ReadImage(const PluginLibrary& plugin, FlashImage* image);

}  // namespace tools
