// What `undo` puts back: every set, apply and undo-able change of a run records the settings
// it changed as they were before, one entry per command, in the state folder's change
// journal. `boardsim init` starts the folder over and a power cycle clears the journal: what
// it holds are the changes since then. A run on a throwaway board (--fresh) or a dry run
// keeps none.
#pragma once

#include <string>
#include <vector>

#include "command.h"
#include "profile.h"

namespace tools {

struct JournalEntry {
    std::string command;  // "set \"Fast Boot\" Auto --store", "apply tuned.json"
    std::vector<Setting> before;
};

// Runs `command` and records, as one entry named `text`, the settings of the items its
// `changes` names that the run changed. A command without `changes` just runs.
int RunRecordingChanges(CommonOptions& common, const Command& command, const std::string& text);

// Adds an entry for `before` (nothing when it is empty or the run keeps no journal).
void RecordChange(const CommonOptions& common, const std::string& command,
                  const std::vector<ItemView>& items, const std::vector<Setting>& before);

// The journal's entries, oldest first; throws UsageError for a journal that is not one.
std::vector<JournalEntry> ReadJournal(const CommonOptions& common,
                                      const std::vector<ItemView>& items);
// Keeps the first `count` entries.
void TruncateJournal(const CommonOptions& common, const std::vector<ItemView>& items, size_t count);

}  // namespace tools
