// The flashing tool's pre-update questions: the ME firmware version with the Bitlocker
// advice (type 1), a constant yes (type 2) and a setup byte (type 3).
#pragma once

#include <cstdint>

#include "secure_flash.h"
#include "update_session.h"

namespace fwplugin {

uint32_t PreCheck(uint32_t type, uint32_t* answer, SecureFlashService& secureFlash,
                  UpdateSession& session);

}  // namespace fwplugin
