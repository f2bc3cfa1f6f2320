// Files the tools write for the user (a saved profile, the running image kept before an
// update): written atomically and durably with the board's own state-file writer, so a run
// that dies or loses power leaves the old file or the new one, never a part of one.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace tools {

// Throws UsageError "cannot write PATH: reason".
void WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes);
void WriteFileAtomically(const std::string& path, std::string_view text);
// The same for `size` bytes given piece by piece (board::FilePieces).
void WriteFileAtomically(const std::string& path, uint64_t size,
                         const std::function<std::span<const uint8_t>(uint64_t offset)>& next);

}  // namespace tools
