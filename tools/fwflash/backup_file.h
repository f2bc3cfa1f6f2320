// The running image saved before an update writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tools {

struct CommonOptions;

// Where the running image is saved before an update: `explicitPath` (--backup), else a new
// file in the state folder's "backups"; empty with --fresh (the board lives for
// this run only).
std::string BackupPath(const CommonOptions& options, const std::string& explicitPath);

// Writes `bytes` to a temporary file beside `path` and renames it over `path`.
void WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace tools
