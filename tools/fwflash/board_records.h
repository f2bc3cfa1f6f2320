// The board's own records in the flash that an update carries from the running firmware into
// the image it writes, as the plug-in carries them: the records of the "SICF" area in
// "FV_BACKUP" other than the "SICF" record itself, and the data of the "BSA_" record in
// "FV_US_MAIN".
#pragma once

#include <cstdint>

namespace tools {

// Whether the "SICF" area of the 32 MiB `image` holds a "SICF" record (without one the update
// leaves the area as it is).
bool HasSicfRecord(const uint8_t* image);

// `image` as the update leaves it in a flash that held `running` (both 32 MiB), with update
// flags `flags` (0x400 writes "FV_BACKUP" whole, 0x1000 carries no "BSA_" data).
void CarryBoardRecords(uint8_t* image, const uint8_t* running, uint32_t flags);

}  // namespace tools
