// What every tool does around the library it drives: build the simulated board from
// --board, load and save --state, stream the access log to --hw-log, show debug output with
// --trace, and find the libraries that were built beside the tool.
#pragma once

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include <CLI/CLI.hpp>

#include "board/board.h"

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
    bool trace = false;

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
    // Write what the run changed back to --state (no-op without it).
    void SaveState();

  private:
    SessionOptions options_;
    board::Board* board_ = nullptr;
    std::FILE* hwLog_ = nullptr;
};

// Absolute path of `file` in the folder of the running executable.
std::string BesideExecutable(const std::string& file);

// Parse a number in C notation ("0x1F", "42", "-3"); throws UsageError naming `what`.
long long ParseInteger(const std::string& text, const std::string& what);

}  // namespace tools
