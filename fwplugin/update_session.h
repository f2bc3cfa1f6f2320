// What an update call leaves for the steps after it: the flags and the tool's callback of the
// last KLFX_check_bios_image or KLFX_update_bios_firmware, and the progress record.
#pragma once

#include <cstdint>
#include <optional>

#include "buffer_digest.h"
#include "progress.h"
#include "update_flags.h"

namespace fwplugin {

// The capsule the firmware holds from the last upload: the digest of the bytes sent, and of
// the buffer as the export that used it left it (the write sequence merges the board's own
// records into it in place). An update handed either buffer is the same-buffer case.
struct LoadedCapsule {
    std::optional<BufferDigest> uploaded;
    std::optional<BufferDigest> left;

    bool Holds(const BufferDigest& digest) const { return uploaded == digest || left == digest; }
    void Forget() { uploaded.reset(), left.reset(); }
};

struct UpdateSession {
    uint32_t flags = 0;
    uintptr_t callback = 0;
    ProgressRecord progress;
    LoadedCapsule loaded;

    bool ValidateOnly() const { return HasFlag(flags, UpdateFlags::kValidateOnly); }
    bool Has(uint32_t flag) const { return HasFlag(flags, flag); }
};

}  // namespace fwplugin
