// Records of the running firmware that an update carries into the new image: the "BSA_"
// record in "FV_US_MAIN" and the records of the "SICF" area in "FV_BACKUP".
#pragma once

#include <cstdint>

namespace fwplugin {

// Copy the running firmware's "BSA_" data over the image's when both records exist, lie
// wholly inside the region and have the same length. Returns whether it copied.
bool CarryBsaRecord(const volatile uint8_t* window, uint8_t* image);

// Rebuild the image's "SICF" area from the running firmware's records with the image's own
// "SICF" record appended. False (image untouched) when the image has no "SICF" record, the
// work area cannot be had, or the merged records do not fit the area.
bool MergeSicfArea(const volatile uint8_t* window, uint8_t* image);

}  // namespace fwplugin
