// The whole update of a verified flash image, region by region, between a begin and an end
// request; in validate-only mode a dry run that counts the blocks an update would process.
#pragma once

#include <cstdint>

#include "flash_requests.h"

namespace fwplugin {

// `image` is the 32 MiB flash image; the "SICF" merge, the "BSA_" carry and the signature
// blanking change it in place. Returns 0, or kFlashFailed with the part that the flash did not
// take named in KLFX_message; the variable store is written back either way.
uint32_t RunWriteSequence(FlashRequests& requests, uint8_t* image);

}  // namespace fwplugin
