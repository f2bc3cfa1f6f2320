// The capsule checks, its upload and verification by the secure-flash services, the caller
// policy and, where it says so, the write sequence.
#pragma once

#include <cstdint>

#include "board_identity.h"
#include "flash_requests.h"

namespace fwplugin {

// Steps up to the firmware's verification. On success `capsule` points at the flash image.
// The firmware verifies the capsule it was last sent: an update whose buffer is not that
// capsule uploads it first, so that what is written is what the firmware verified.
uint32_t VerifyCapsule(SecureFlashService& secureFlash, UpdateSession& session, uint32_t callerId,
                       uint8_t** capsule);

// The verification, the policy decision and the write sequence. The identity record is
// carried for the firmware's sake and not examined here.
uint32_t VerifyAndWrite(FlashRequests& requests, uint32_t callerId, uint8_t* capsule,
                        const BoardIdBytes& identity);

}  // namespace fwplugin
