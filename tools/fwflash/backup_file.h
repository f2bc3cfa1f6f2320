// The running image saved before an update writes.
#pragma once

#include <string>

namespace tools {

struct CommonOptions;

// Where the running image is saved before an update: `explicitPath` (--backup), else a new
// file in the state folder's "backups"; empty with --fresh (the board lives for
// this run only).
std::string BackupPath(const CommonOptions& options, const std::string& explicitPath);

}  // namespace tools
