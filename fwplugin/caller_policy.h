// Caller identifiers. The flashing tool writes one into KLFX_caller_id; its class decides
// whether the plug-in writes the flash itself or leaves a verified capsule to the firmware.
#pragma once

#include <cstdint>

namespace fwplugin {

enum class CallerClass : uint8_t {
    PluginDriven,    // the plug-in runs the write sequence
    FirmwareDriven,  // the firmware applies the verified capsule itself
};

CallerClass ClassOf(uint32_t callerId);

// Whether KLFX_check_bios_image serves this identifier at all.
bool ValidationAccepts(uint32_t callerId);

}  // namespace fwplugin
