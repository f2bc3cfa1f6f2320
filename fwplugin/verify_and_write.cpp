#include "verify_and_write.h"

#include <cstring>

#include "byte_order/little_endian.h"
#include "caller_policy.h"
#include "capsule.h"
#include "flash_layout.h"
#include "results.h"
#include "write_sequence.h"

namespace fwplugin {

uint32_t CheckCapsuleHeader(const uint8_t* header, uint32_t flags, uint32_t* imageOffsetOut) {
    if (header == nullptr ||
        std::memcmp(header + CapsuleHeader::kGuidOffset, kCapsuleGuid, sizeof(kCapsuleGuid)) != 0 ||
        le::Get32(header + CapsuleHeader::kHeaderSizeOffset) != kCapsuleHeaderSize) {
        SetMessage(Message::kCapsuleFormat);
        return Result::kCapsuleFormat;
    }
    if (le::Get32(header + CapsuleHeader::kImageSizeOffset) != kCapsuleImageSize) {
        SetMessage(Message::kSecureLoad);
        return Result::kSecureLoad;
    }
    // The flash image must lie inside the capsule the size field describes: an offset past
    // the header would have the whole 32 MiB read run off the end of the file.
    const uint32_t imageOffset = le::Get16(header + CapsuleHeader::kImageOffsetOffset);
    if (imageOffset > kCapsuleImageSize - kFlashSize) {
        SetMessage(Message::kCapsuleFormat);
        return Result::kCapsuleFormat;
    }
    *imageOffsetOut = imageOffset;
    // The capsule must be a build for this board, by the same checks the running firmware's
    // record passes, before anything of it reaches the firmware.
    if (!HasFlag(flags, UpdateFlags::kSkipBoardChecks)) {
        BoardIdBytes capsuleIdentity{};
        const uint8_t* upperHalf = header + imageOffset + kUpperHalfOffset;
        if (FindBoardIdRecord(upperHalf, &capsuleIdentity) != Result::kSuccess)
            return Result::kNoIdentityRecord;
        if (const uint32_t checked = CheckBoardIdFields(capsuleIdentity);
            checked != Result::kSuccess)
            return checked;
    }
    return Result::kSuccess;
}

uint32_t VerifyCapsule(SecureFlashService& secureFlash, UpdateSession& session, uint32_t callerId,
                       uint8_t** capsule) {
    SetMessage(Message::kIntegrity);
    if (!secureFlash.Available())
        return Result::kSecurity;
    const uint8_t* header = *capsule;
    uint32_t imageOffset = 0;
    if (const uint32_t checked = CheckCapsuleHeader(header, session.flags, &imageOffset);
        checked != Result::kSuccess)
        return checked;
    const BufferDigest digest = DigestOf(header, kCapsuleImageSize);
    if (session.ValidateOnly() || !session.loaded.Holds(digest)) {
        session.loaded.Forget();
        if (!secureFlash.Upload(header, kCapsuleImageSize)) {
            SetMessage(Message::kSecureLoad);
            return Result::kSecureLoad;
        }
        session.loaded.uploaded = digest;
    }
    const bool firmwareDriven = ClassOf(callerId) == CallerClass::FirmwareDriven;
    const bool verify =
        !(session.ValidateOnly() && !session.Has(UpdateFlags::kVerifyMode4) && firmwareDriven);
    if (verify && !secureFlash.Verify(session.flags, kCapsuleImageSize)) {
        session.loaded.Forget();
        SetMessage(Message::kSecurity);
        return Result::kSecurity;
    }
    *capsule += imageOffset;
    return Result::kSuccess;
}

uint32_t VerifyAndWrite(FlashRequests& requests, uint32_t callerId, uint8_t* capsule,
                        const BoardIdBytes& /*identity*/) {
    UpdateSession& session = requests.Session();
    const uint8_t* header = capsule;
    const uint32_t verified =
        VerifyCapsule(requests.Shell().SecureFlash(), session, callerId, &capsule);
    if (verified != Result::kSuccess)
        return verified;
    // A firmware-driven caller leaves the verified capsule to the firmware, which applies it
    // itself.
    if (!session.ValidateOnly() && !session.Has(UpdateFlags::kVerifyMode4) &&
        ClassOf(callerId) == CallerClass::FirmwareDriven)
        return Result::kSuccess;
    const uint32_t result = RunWriteSequence(requests, capsule);
    session.loaded.left = DigestOf(header, kCapsuleImageSize);
    return result;
}

}  // namespace fwplugin
