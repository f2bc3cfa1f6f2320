// Records of the running firmware that an update carries into the new image: the "BSA_"
// record in "FV_US_MAIN" and the records of the "SICF" area in "FV_BACKUP".
#pragma once

#include <cstdint>
#include <vector>

namespace fwplugin {

// Copy the running firmware's "BSA_" data over the image's when both records exist, lie
// wholly inside the region and have the same length. Returns whether it copied.
bool CarryBsaRecord(const volatile uint8_t* window, uint8_t* image);

// Rebuild the image's "SICF" area from the running firmware's records with the image's own
// "SICF" record appended. False (image untouched) when the image has no "SICF" record, the
// work area cannot be had, or the merged records do not fit the area. When records are
// staged at kSicfStagingOffset (an update staged them, then failed or stopped before it
// finished the area), they are the running ones, whatever the first block holds now.
// `running` receives the running area the merge took its records from.
bool MergeSicfArea(const volatile uint8_t* window, uint8_t* image, std::vector<uint8_t>* running);

// Where an update stages the running area's first block while it rewrites that block: the
// area's last block.
inline constexpr uint32_t kSicfStagingOffset = 0x3000;

// Offset just past the last record of a "SICF" area (the area header's end when it has none).
uint32_t SicfRecordsEnd(const std::vector<uint8_t>& area);

}  // namespace fwplugin
