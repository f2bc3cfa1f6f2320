#include "write_sequence.h"

#include "block_writer.h"
#include "data_exports.h"
#include "firmware_records.h"
#include "flash_layout.h"
#include "le_bytes.h"
#include "results.h"
#include "variable_service.h"

namespace fwplugin {
namespace {

// POST codes of the sequence's steps, written before each step's action.
namespace Post {
constexpr uint8_t kStart = 0xF0;
constexpr uint8_t kBootBlock = 0xF1;
constexpr uint8_t kFsp = 0xF2;
constexpr uint8_t kAfterMemory = 0xF3;
constexpr uint8_t kData = 0xF4;
constexpr uint8_t kMrRom = 0xF5;
constexpr uint8_t kExtensionBefore = 0xF6;
constexpr uint8_t kExtensionAfter = 0xF7;
constexpr uint8_t kMain = 0xF8;
constexpr uint8_t kNvramBackup = 0xFA;
constexpr uint8_t kNvram = 0xFB;
constexpr uint8_t kSignature = 0xFC;
constexpr uint8_t kUsMain = 0xFE;
constexpr uint8_t kDone = 0xFF;
constexpr uint8_t kSicf = 0xE1;
constexpr uint8_t kBackup = 0xE2;
}  // namespace Post

// CMOS index 0x6E holds 0x5A while the flash is being rewritten, so the firmware knows to
// recover if power is lost half-way.
constexpr uint8_t kCmosUpdateInProgress = 0x6E;
constexpr uint8_t kCmosUpdateMarker = 0x5A;

// The variable store is erased block by block before an update rewrites it.
constexpr uint32_t kNvramOffset = 0x1000000;
constexpr uint32_t kNvramBackupOffset = 0x1030000;
constexpr uint32_t kNvramSize = 0x30000;

constexpr uint32_t kBlankSignature = 0xFFFFFFFF;

}  // namespace

uint32_t RunWriteSequence(FlashRequests& requests, uint8_t* image) {
    const UpdateSession& s = requests.Session();
    const bool validateOnly = s.ValidateOnly();
    const bool partial = s.Has(UpdateFlags::kPartial);
    const volatile uint8_t* window = requests.Shell().Window();
    BlockWriter writer(requests);
    const FlashRegion* usMain = FindRegion("FV_US_MAIN");
    uint8_t* usMainSignature = image + usMain->offset + kFvSignatureOffset;

    // 1-2
    WritePostCode(Post::kStart);
    SetMessage(Message::kOutdated);
    requests.Begin();
    // 3
    if (s.Has(UpdateFlags::kClearNv))
        requests.ClearNv();
    // 4
    if (!partial && !validateOnly) {
        for (uint32_t base : {kNvramOffset, kNvramBackupOffset}) {
            for (uint32_t at = 0; at < kNvramSize; at += kFlashBlockSize)
                requests.Erase(base + at, kFlashBlockSize);
        }
    }
    // 5
    if (!s.Has(UpdateFlags::kNoBsaCarry) && !validateOnly)
        CarryBsaRecord(window, image);
    // 6
    WriteCmos(kCmosUpdateInProgress, kCmosUpdateMarker);
    // 7: the extension goes first while the running "FV_MAIN" can still boot without it.
    const bool runningMainIntact = VolumeIntact(window, "FV_MAIN");
    if (runningMainIntact && !s.Has(UpdateFlags::kExtensionAfterMain) && !partial &&
        writer.ExtensionDiffers(image)) {
        WritePostCode(Post::kExtensionBefore);
        writer.WriteRange(kExtensionOffset, image + kExtensionOffset, kExtensionSize);
    }
    // 8: "FV_US_MAIN" is written without its signature, which is written last (step 15), so
    // that an interrupted update leaves no valid-looking volume.
    const bool writeUsMain = !partial || s.Has(UpdateFlags::kNoBsaCarry);
    if (writeUsMain) {
        WritePostCode(Post::kUsMain);
        if (!validateOnly)
            PutLe32(usMainSignature, kBlankSignature);
        writer.WriteRegion(image, "FV_US_MAIN");
        if (!validateOnly)
            PutLe32(usMainSignature, kFvSignature);
    }
    if (!partial) {
        // 9
        WritePostCode(Post::kBootBlock);
        writer.WriteRegion(image, "FV_BB");
        WritePostCode(Post::kFsp);
        for (const char* name : {"FV_FSP_S", "FV_FSP_M", "FV_FSP_T"})
            writer.WriteRegion(image, name);
        WritePostCode(Post::kAfterMemory);
        writer.WriteRegion(image, "FV_BB_AFTER_MEMORY_WRAPPER");
        // 10
        WritePostCode(Post::kData);
        writer.WriteRegion(image, "FV_DATA");
        WritePostCode(Post::kMrRom);
        writer.WriteRegion(image, "FV_US_MR_ROM");
        WritePostCode(Post::kMain);
        writer.WriteRegion(image, "FV_MAIN");
        // 11: a running "FV_MAIN" that was broken kept step 7 from writing the extension; once
        // the new "FV_MAIN" is in, the extension must follow it or the flash holds a new main
        // volume beside the old extension.
        if ((!runningMainIntact || !VolumeIntact(window, "FV_MAIN") ||
             s.Has(UpdateFlags::kExtensionAfterMain)) &&
            writer.ExtensionDiffers(image)) {
            WritePostCode(Post::kExtensionAfter);
            writer.WriteRange(kExtensionOffset, image + kExtensionOffset, kExtensionSize);
        }
    }
    // 12-13
    if (!s.Has(UpdateFlags::kWholeBackup)) {
        if (MergeSicfArea(window, image)) {
            WritePostCode(Post::kSicf);
            writer.WriteRange(kSicfAreaOffset, image + kSicfAreaOffset, kSicfAreaSize,
                              kFlashRequestSicf);
        }
    } else {
        WritePostCode(Post::kBackup);
        writer.WriteRegion(image, "FV_BACKUP");
    }
    // 14
    if (!partial || s.Has(UpdateFlags::kClearNv)) {
        WritePostCode(Post::kNvramBackup);
        writer.WriteRegion(image, "NVRAM_BACKUP");
        WritePostCode(Post::kNvram);
        writer.WriteRegion(image, "NVRAM");
    }
    // 15
    if (writeUsMain) {
        WritePostCode(Post::kSignature);
        if (validateOnly)
            ++KLFX_block_count;
        else
            requests.Write(usMain->offset + kFvSignatureOffset, 4, usMainSignature, 0);
    }
    // 16-17
    if (!validateOnly)
        KLFX_block_count = 0;
    requests.End();
    // 18-19
    WritePostCode(Post::kDone);
    WriteCmos(kCmosUpdateInProgress, 0);
    SetMessage(Message::kUpdated);
    // 20
    if (!validateOnly && s.Has(UpdateFlags::kSetFtmActive))
        SetFtmActiveFlag();
    return Result::kSuccess;
}

}  // namespace fwplugin
