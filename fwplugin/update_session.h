// What an update call leaves for the steps after it: the flags and the tool's callback of the
// last KLFX_check_bios_image or KLFX_update_bios_firmware, and the progress record.
#pragma once

#include <cstdint>

#include "progress.h"
#include "update_flags.h"

namespace fwplugin {

struct UpdateSession {
    uint32_t flags = 0;
    uintptr_t callback = 0;
    ProgressRecord progress;

    bool ValidateOnly() const { return HasFlag(flags, UpdateFlags::kValidateOnly); }
    bool Has(uint32_t flag) const { return HasFlag(flags, flag); }
};

}  // namespace fwplugin
