// Result codes of the exports and the texts they leave in KLFX_message.
#pragma once

#include <cstdint>

namespace fwplugin {

namespace Result {
inline constexpr uint32_t kSuccess = 0;
inline constexpr uint32_t kInterfaceVersion = 4;
inline constexpr uint32_t kWrongBoardCode = 0x80000001;
inline constexpr uint32_t kWrongModel = 0x80000002;
inline constexpr uint32_t kWrongMaker = 0x80000004;
inline constexpr uint32_t kWrongIdentityByte = 0x80000005;
inline constexpr uint32_t kVolumesNotIntact = 0x80000009;
inline constexpr uint32_t kNoIdentityRecord = 0x80000010;
inline constexpr uint32_t kDriverShell = 0x80000020;
inline constexpr uint32_t kBufferTooSmall = 0x80000021;
inline constexpr uint32_t kCallerRefused = 0x80000022;
inline constexpr uint32_t kCapsuleFormat = 0x80001000;
inline constexpr uint32_t kSecureLoad = 0x80001001;
inline constexpr uint32_t kSecurity = 0x80001002;
// The code of a failed load also reports a flash block the update could not write, or a
// flash read that never completed during an update.
inline constexpr uint32_t kFlashFailed = kSecureLoad;
inline constexpr uint32_t kUnknownType = 0xFFFFFFFF;
}  // namespace Result

namespace Message {
inline constexpr char kDriverShell[] = "Driver shell error.";
inline constexpr char kBiosSize[] = "Incorrect bios size in DMI.";
inline constexpr char kCapsuleFormat[] =
    "The file format is not correct. Ensure that the filename extension is .CAP.";
inline constexpr char kSecureLoad[] = "Failed to securely load BIOS.";
inline constexpr char kSecurity[] = "Security verification failed.";
inline constexpr char kIntegrity[] = "Image integrity check failed.";
inline constexpr char kValidated[] = "Image validation sucessfully completed. ";
inline constexpr char kOutdated[] = "Image outdated. ";
inline constexpr char kUpdated[] = "BIOS update successfully completed. ";
inline constexpr char kImageRead[] = "Image read successfully completed.";
inline constexpr char kMeVersion[] = "Get current ME version successfully.";
inline constexpr char kBitlockerAdvice[] =
    "Please back up your Bitlocker recovery key and suspend Bitlocker encryption in the "
    "operating system before updating your BIOS or ME firmware.";
}  // namespace Message

// Copy `text` with its terminator over the start of KLFX_message.
void SetMessage(const char* text);

}  // namespace fwplugin
