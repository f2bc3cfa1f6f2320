#include "caller_policy.h"

#include <algorithm>
#include <array>

namespace fwplugin {
namespace {

// The caller code is the low 16 bits, its high byte the caller family.
constexpr uint32_t CallerCode(uint32_t id) {
    return id & 0xFFFF;
}
constexpr uint32_t CallerFamily(uint32_t id) {
    return (id >> 8) & 0xFF;
}

constexpr uint32_t kPluginFamily = 0x01;
// The one member of the plug-in family that leaves the update to the firmware.
constexpr uint32_t kFirmwareUpdateCode = 0x0101;
// Codes outside the plug-in family that the validation still serves.
constexpr std::array<uint32_t, 4> kValidationCodes = {0x0200, 0x0202, 0x2101, 0x0300};

}  // namespace

CallerClass ClassOf(uint32_t callerId) {
    if (CallerFamily(callerId) == kPluginFamily && CallerCode(callerId) != kFirmwareUpdateCode)
        return CallerClass::PluginDriven;
    return CallerClass::FirmwareDriven;
}

bool ValidationAccepts(uint32_t callerId) {
    if (CallerFamily(callerId) == kPluginFamily)
        return true;
    return std::find(kValidationCodes.begin(), kValidationCodes.end(), CallerCode(callerId)) !=
           kValidationCodes.end();
}

}  // namespace fwplugin
