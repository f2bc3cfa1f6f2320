// The --state folder as one run holds it. A folder holds a board when `boardsim init` wrote
// its marker file; every run takes an exclusive lock on the folder for its whole length, so
// two runs never interleave their loads and saves (a run that finds the lock taken waits a
// bounded time, then gives up with "board state in use"). Under the lock, temporary files
// left by a run that died are removed.
#pragma once

#include <chrono>
#include <string>

#include "platform.h"

namespace tools {

// The changes tunelink can undo, kept in the state folder beside the board's files: a power
// cycle clears it (the changes it names are those since power-on), `boardsim init` removes it
// with the old board.
inline constexpr const char* kChangeJournalFile = "tunelink-changes.json";
// What tunelink set on the fan headers that no item reads back; cleared like the journal.
inline constexpr const char* kFanRecordFile = "tunelink-fans.json";

class StateFolderLock {
  public:
    enum class Mode {
        Existing,  // the folder must hold a board
        Create,    // boardsim init: make the folder if needed
    };

    // Throws UsageError with the reason: not a folder, holds no board, not writable, or in
    // use past `wait`.
    StateFolderLock(const std::string& dir, Mode mode, std::chrono::milliseconds wait);
    StateFolderLock(const StateFolderLock&) = delete;
    StateFolderLock& operator=(const StateFolderLock&) = delete;

  private:
    platform::FileLock lock_;  // held for the object's life
};

}  // namespace tools
