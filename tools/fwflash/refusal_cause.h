// The cause of a refusal of the plug-in, in the user's words and with the values: the line
// the tool prints below the plug-in's own code and message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "firmware_identity.h"
#include "plugin_library.h"

namespace tools {

struct RefusalFacts {
    uint32_t result = 0;
    std::string message;                            // the plug-in's text
    const std::vector<uint8_t>* capsule = nullptr;  // the capsule file, when one was given
    std::optional<FirmwareIdentity> running;        // the flash's identity record, when read
    bool runningRead = false;                       // the flash was read (running is known)
    uint32_t callerId = 0;
};

std::string RefusalCause(const PluginLibrary& plugin, const RefusalFacts& facts);

// 33558528 as "33,558,528".
std::string Grouped(uint64_t value);

}  // namespace tools
