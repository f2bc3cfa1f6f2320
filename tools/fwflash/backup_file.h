// The running image saved before an update writes: a 32 MiB file named for the running version
// and the time, with its metadata beside it (FILE.json: version, model, time, the ranges the
// host could not read and left erased), in the state folder's "backups" or --backup-dir,
// keeping the newest few.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "command.h"

namespace tools {

// Ranges of the flash the plug-in's image read does not fill: the ME region (the host may
// not read it) and "FV_MAIN_EXTENDED" behind the extension of "FV_MAIN".
struct FlashRange {
    const char* name;
    uint32_t offset;
    uint32_t size;
};
extern const FlashRange kUnreadRanges[2];

// The bytes of a 32 MiB `image` in file order from `offset` on, up to the next edge of an
// unread range: the image's own bytes, or erased bytes (0xFF) inside an unread range.
std::span<const uint8_t> ImagePieceAt(const uint8_t* image, uint64_t offset);

// A new file name in `folder` for a backup of firmware `version`: flash-99.10-TIME.bin.
std::string NewBackupPath(const std::string& folder, const std::string& version);

// Writes the image and FILE.json; throws UsageError when the folder cannot take them.
void WriteBackup(const std::string& path, const FlashImage& image,
                 nlohmann::ordered_json metadata);

// Removes the oldest backups (flash-*.bin with their metadata) of `folder` beyond `keep`.
void RotateBackups(const std::string& folder, unsigned keep);

// The time now in UTC: "2027-01-01T15:20:53Z".
std::string UtcNow();

}  // namespace tools
