// The update flags word of KLFX_check_bios_image and KLFX_update_bios_firmware.
#pragma once

#include <cstdint>

namespace fwplugin {

namespace UpdateFlags {
inline constexpr uint32_t kSkipBoardChecks = 0x00000008;
inline constexpr uint32_t kVerifyMode4 = 0x00000010;
inline constexpr uint32_t kExtensionAfterMain = 0x00000020;
inline constexpr uint32_t kPartial = 0x00000100;
inline constexpr uint32_t kWholeBackup = 0x00000400;
inline constexpr uint32_t kClearNv = 0x00000800;
// Besides leaving out CarryBsaRecord, this makes a kPartial run write "FV_US_MAIN" and its
// signature too.
inline constexpr uint32_t kNoBsaCarry = 0x00001000;
inline constexpr uint32_t kSkipVolumeCheck = 0x00002000;
inline constexpr uint32_t kNeverExtension = 0x00004000;
inline constexpr uint32_t kSetFtmActive = 0x00008000;
inline constexpr uint32_t kValidateOnly = 0x80000000;
}  // namespace UpdateFlags

// With a mask of several bits, one shared bit is enough: flags 0x100 tested against 0x500 gives
// true.
inline bool HasFlag(uint32_t flags, uint32_t flag) {
    return (flags & flag) != 0;
}

}  // namespace fwplugin
