// Profile helper for byte-wide register files: an object whose keys are register numbers
// and whose values are the registers' bytes, e.g. {"0x21": "0x78", "0x29": 16}.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <fmt/format.h>

#include "board/profile.h"

namespace board {

// Set the registers named by `section` in `registers`; a key below `first` or past the end
// is refused.
inline void ApplyRegisterBytes(const ProfileNode& section, std::span<uint8_t> registers,
                               size_t first = 0) {
    for (const std::string& key : section.Keys()) {
        const std::string path = fmt::format("{}.{}", section.Path(), key);
        const auto reg =
            ProfileNode::ParseUnsigned(nlohmann::json(key), path, registers.size() - 1);
        if (reg < first)
            throw ProfileError(fmt::format("profile key '{}': no such register here", path));
        registers[reg] =
            static_cast<uint8_t>(ProfileNode::ParseUnsigned(section.Raw(key), path, 0xFF));
    }
}

// A key of a data-keyed section parsed as a number up to `max`.
inline uint64_t ParseKey(const ProfileNode& section, const std::string& key, uint64_t max) {
    return ProfileNode::ParseUnsigned(nlohmann::json(key),
                                      fmt::format("{}.{}", section.Path(), key), max);
}

}  // namespace board
