// What every tool does around the library it drives: build the simulated board from
// --board, load and save its state folder (--state DIR, else the user's own board folder, or
// none with --fresh), stream the access log to --hw-log, show debug output with
// --trace, and find the libraries that were built beside the tool.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <CLI/CLI.hpp>

#include "board/board.h"
#include "state_folder.h"

namespace tools {

// Input or usage error: the tool prints the one-line reason and exits 2.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

inline constexpr int kExitOk = 0;
inline constexpr int kExitRefused = 1;
inline constexpr int kExitUsage = 2;

struct SessionOptions {
    std::string boardFile;
    std::string stateDir;
    std::string hwLog;
    double stateWaitSeconds = 10;
    bool trace = false;
    bool fresh = false;  // a throwaway board: no state folder is read or written

    // The state folder of this run: --state DIR, none with --fresh, else the user's own board
    // folder (UserBoardFolder). Throws UsageError when there is no folder for the user.
    std::string StateFolder() const;
    // Whether the run uses the user's own board folder, made on first use.
    bool UsesUserFolder() const { return stateDir.empty() && !fresh; }

    std::chrono::milliseconds StateWait() const {
        return std::chrono::milliseconds(static_cast<long long>(stateWaitSeconds * 1000));
    }

    void AddTo(CLI::App& app);
};

// How a run finds the board of --state: still powered since the last run (its volatile state
// kept), or switched off and on in between (volatile state back at the profile's values).
enum class StateLoad { Powered, PowerCycled };

class Session {
  public:
    // Installs the board the libraries will reach; throws UsageError for a bad profile,
    // state folder or log file.
    explicit Session(const SessionOptions& options, StateLoad load = StateLoad::Powered);
    ~Session();

    board::Board& Board() { return *board_; }
    // Write what the run changed back to the state folder (no-op with --fresh).
    void SaveState();
    // The state folder the run holds; empty with --fresh.
    const std::string& StateFolder() const { return stateDir_; }

  private:
    // What tunelink recorded since power-on (its changes, its fan settings) ends with a
    // power cycle or a power loss.
    void ForgetChanges() const;

    std::string stateDir_;
    bool powerCycled_ = false;
    std::unique_ptr<StateFolderLock> lock_;  // held for the whole run
    board::Board* board_ = nullptr;
    std::FILE* hwLog_ = nullptr;
};

// The board every tool uses when no --state is given, one per user and kept between runs:
// "tunelink/board" under the user's state folder. Empty when the environment names no home.
std::filesystem::path UserBoardFolder();

// Absolute path of `file` in the folder of the running executable.
std::string BesideExecutable(const std::string& file);

// Parse a number in C notation ("0x1F", "42", "-3"); throws UsageError naming `what`.
long long ParseInteger(const std::string& text, const std::string& what);

}  // namespace tools
