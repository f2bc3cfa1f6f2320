// Whether a capsule's image would boot as far as its volume headers tell: every region the
// update writes from its start, and whose running copy holds a volume, must hold one in the
// capsule too with a header a firmware can walk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tools {

struct VolumeFault {
    std::string region;
    std::string reason;
};

// `image` is the capsule's 32 MiB image, `running` the flash as read (the ranges the host
// cannot read erased), `flags` the update flags.
std::optional<VolumeFault> CheckVolumes(const uint8_t* image, const uint8_t* running,
                                        uint32_t flags);

}  // namespace tools
