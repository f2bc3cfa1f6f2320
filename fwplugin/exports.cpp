// The five exported functions of the plug-in. Each sets up what it needs and releases it
// before it returns, except the secure-flash buffers, which are kept for the process; no
// exception leaves them.
#include <cstdint>

#include "board_identity.h"
#include "caller_policy.h"
#include "data_exports.h"
#include "driver_shell.h"
#include "flash_fault.h"
#include "flash_layout.h"
#include "flash_requests.h"
#include "image_reader.h"
#include "klfx_export.h"
#include "pre_checks.h"
#include "results.h"
#include "secure_flash.h"
#include "update_session.h"
#include "verify_and_write.h"

namespace fwplugin {
namespace {

constexpr uint32_t kInterfaceVersion = 4;

// What the plug-in keeps between calls for the life of the process.
struct ProcessState {
    SecureFlashService secureFlash;
    UpdateSession session;
};

ProcessState& Process() {
    static ProcessState state;
    return state;
}

uint32_t UpdateBiosFirmware(uint8_t* image, uintptr_t callback, uint32_t flags) {
    ProcessState& process = Process();
    // Identifier 0 is the firmware's own tool: its flags are not taken.
    process.session.flags = KLFX_caller_id == 0 ? 0 : flags;
    process.session.callback = callback;

    BoardIdBytes identity{};
    if (ReadBoardIdRecord(&identity) != Result::kSuccess)
        return Result::kNoIdentityRecord;
    const uint32_t checked = CheckBoardIdentity(identity, process.session.flags);
    if (checked != Result::kSuccess)
        return checked;

    DriverShell shell(process.secureFlash);
    const uint32_t setUp = shell.SetUp();
    if (setUp != Result::kSuccess)
        return setUp;
    FlashRequests requests(shell, process.session);
    const uint32_t result = VerifyAndWrite(requests, KLFX_caller_id, image, identity);
    shell.Release();
    return result;
}

uint32_t CheckBiosImage(uint8_t* image, uintptr_t callback, uint32_t flags) {
    KLFX_block_count = 0;
    if (!ValidationAccepts(KLFX_caller_id))
        return Result::kCallerRefused;
    const uint32_t result = UpdateBiosFirmware(image, callback, flags | UpdateFlags::kValidateOnly);
    if (result == Result::kSuccess)
        SetMessage(Message::kValidated);
    return result;
}

uint32_t GetBiosImage(uint8_t* buffer, uint32_t* size) {
    SetMessage(Message::kBiosSize);
    if (buffer == nullptr || size == nullptr || *size < kFlashSize)
        return Result::kBufferTooSmall;
    BoardIdBytes identity{};
    if (ReadBoardIdRecord(&identity) != Result::kSuccess)
        return Result::kNoIdentityRecord;
    if (!HasBoardCode(identity))
        return Result::kWrongBoardCode;
    DriverShell shell(Process().secureFlash);
    const uint32_t setUp = shell.SetUp();
    if (setUp != Result::kSuccess)
        return setUp;
    // A controller that stops answering leaves part of the buffer unread: the read fails
    // with the address where it stopped, and the size is not set.
    if (const FlashOutcome read = ReadImage(shell, buffer)) {
        shell.Release();
        DescribeFault(*read);
        return Result::kDriverShell;
    }
    *size = kFlashSize;
    shell.Release();
    SetMessage(Message::kImageRead);
    return Result::kSuccess;
}

// A failure that is not the hardware's (the process ran out of memory) is reported like a
// driver shell that could not be set up.
template <class Call>
uint32_t Guarded(Call&& call) {
    try {
        return call();
    } catch (...) {
        SetMessage(Message::kDriverShell);
        return Result::kDriverShell;
    }
}

}  // namespace
}  // namespace fwplugin

extern "C" {

KLFX_EXPORT uint32_t TL_C_CALL KLFX_check_bios_sw_version() {
    return fwplugin::kInterfaceVersion;
}

KLFX_EXPORT uint32_t TL_C_CALL KLFX_check_bios_image(uint8_t* image, uintptr_t callback,
                                                     uint32_t flags) {
    return fwplugin::Guarded([&] { return fwplugin::CheckBiosImage(image, callback, flags); });
}

KLFX_EXPORT uint32_t TL_C_CALL KLFX_update_bios_firmware(uint8_t* image, uintptr_t callback,
                                                         uint32_t flags) {
    return fwplugin::Guarded([&] { return fwplugin::UpdateBiosFirmware(image, callback, flags); });
}

KLFX_EXPORT uint32_t TL_C_CALL KLFX_get_bios_image(uint8_t* buffer, uint32_t* size) {
    return fwplugin::Guarded([&] { return fwplugin::GetBiosImage(buffer, size); });
}

KLFX_EXPORT uint32_t TL_C_CALL KLFX_platform_specific_update_pre_check(uint32_t type,
                                                                       uint32_t* result) {
    if (result == nullptr)
        return fwplugin::Result::kUnknownType;
    return fwplugin::Guarded([&] {
        fwplugin::ProcessState& process = fwplugin::Process();
        return fwplugin::PreCheck(type, result, process.secureFlash, process.session);
    });
}

}  // extern "C"
