#include "pre_checks.h"

#include <vector>

#include "byte_order/little_endian.h"
#include "driver_shell.h"
#include "flash_requests.h"
#include "results.h"
#include "variable_service.h"

namespace fwplugin {
namespace {

// The ME region starts with its manifest: "$MN2", then the version as four 16-bit numbers.
constexpr uint32_t kMeManifestTag = le::FourCc("$MN2");
constexpr uint32_t kMeSearchLength = 0x20000;
constexpr uint32_t kMeMajor = 8;
constexpr uint32_t kMeMinor = 10;
constexpr uint32_t kMeHotfix = 12;
constexpr uint32_t kMeBuild = 14;
constexpr uint32_t kMeManifestFields = 16;

// ME 16 firmware before 16.1.38.2676 resets the TPM-held keys on update.
constexpr uint16_t kBitlockerMeMajor = 16;
// Packed like the key in MeVersionCheck: minor 1 gives 0x1000000, hotfix 38 gives 0x260000 and
// build 2676 gives 0xA74, together 0x1260A74.
constexpr uint32_t kBitlockerFixedKey = 0x1260A74;

// "AmiWrapperSetup", vendor GUID {C61C31A3-CB5D-46DD-9FE5-8A82BBC72483}.
constexpr char16_t kWrapperSetupName[] = u"AmiWrapperSetup";
constexpr uint8_t kWrapperSetupGuid[16] = {0xA3, 0x31, 0x1C, 0xC6, 0x5D, 0xCB, 0xDD, 0x46,
                                           0x9F, 0xE5, 0x8A, 0x82, 0xBB, 0xC7, 0x24, 0x83};
constexpr uint32_t kWrapperSetupSize = 5;
constexpr uint32_t kWrapperSetupByte = 3;
constexpr uint32_t kWrapperSetupIgnoredBit = 0x2;

uint32_t MeVersionCheck(uint32_t* answer, SecureFlashService& secureFlash, UpdateSession& session) {
    DriverShell shell(secureFlash);
    const uint32_t setUp = shell.SetUp();
    if (setUp != Result::kSuccess)
        return setUp;
    FlashRequests requests(shell, session);
    requests.Begin();
    requests.Read(0, kMeSearchLength);
    std::vector<uint8_t> bytes(kMeSearchLength);
    uint8_t* region = bytes.data();
    hal::CopyFromMapped(region, requests.TransferData(), kMeSearchLength);
    // Only a marker with its version fields inside the bytes read counts.
    int64_t marker = -1;
    for (uint32_t i = 0; i + kMeManifestFields <= kMeSearchLength; ++i) {
        if (le::Get32(region + i) == kMeManifestTag) {
            marker = i;
            break;
        }
    }
    if (marker < 0) {
        requests.End();
        shell.Release();
        return Result::kNoIdentityRecord;
    }
    const uint8_t* manifest = region + marker;
    const uint16_t major = le::Get16(manifest + kMeMajor);
    const uint32_t key = static_cast<uint32_t>(le::Get16(manifest + kMeMinor)) * 0x1000000 +
                         static_cast<uint32_t>(le::Get16(manifest + kMeHotfix)) * 0x10000 +
                         le::Get16(manifest + kMeBuild);
    SetMessage(Message::kMeVersion);
    requests.End();
    shell.Release();
    if (major == kBitlockerMeMajor && key < kBitlockerFixedKey) {
        SetMessage(Message::kBitlockerAdvice);
        *answer = 1;
    }
    return Result::kSuccess;
}

// Answers with byte 3 of the variable after clearing bit 1, so a stored 0x03 gives 1 and 0x02
// gives 0. An unavailable variable service also gives 0, and the result is success in every case.
uint32_t SetupByteCheck(uint32_t* answer) {
    uint8_t value[kWrapperSetupSize] = {};
    VariableService service;
    if (service.SetUp()) {
        uint32_t size = kWrapperSetupSize;
        // A failed read leaves the buffer zero, which is the answer then.
        service.Get(kWrapperSetupName, kWrapperSetupGuid, nullptr, &size, value);
    }
    *answer = value[kWrapperSetupByte];
    service.Release();
    *answer &= ~kWrapperSetupIgnoredBit;
    return Result::kSuccess;
}

}  // namespace

uint32_t PreCheck(uint32_t type, uint32_t* answer, SecureFlashService& secureFlash,
                  UpdateSession& session) {
    *answer = 0;
    // The answer is already 0 here, so an unknown type or an ME check that fails leaves it at 0.
    switch (type) {
        case 1:
            return MeVersionCheck(answer, secureFlash, session);
        case 2:
            *answer = 1;
            return Result::kSuccess;
        case 3:
            return SetupByteCheck(answer);
        default:
            return Result::kUnknownType;
    }
}

}  // namespace fwplugin
