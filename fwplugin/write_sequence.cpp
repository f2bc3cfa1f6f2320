#include "write_sequence.h"

#include <cstring>
#include <utility>
#include <vector>

#include "block_writer.h"
#include "byte_order/little_endian.h"
#include "data_exports.h"
#include "firmware_records.h"
#include "flash_layout.h"
#include "physical_memory.h"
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

// Steps 8 and 15: "FV_US_MAIN" and its signature.
bool WritesUsMain(const UpdateSession& s) {
    return !s.Has(UpdateFlags::kPartial) || s.Has(UpdateFlags::kNoBsaCarry);
}

// Step 12: the "SICF" area holds records only this board has (product key, MAC address,
// SSID). Its first block is rewritten in place, so before that block is erased the running
// records are staged in the area's last block, which the range writes last and which holds
// nothing while the records fit one block: a run that fails or is cut off in between leaves
// them there for the next run's merge. A failed write puts the running area back.
FlashOutcome WriteSicfArea(FlashRequests& requests, BlockWriter& writer, uint8_t* image) {
    const volatile uint8_t* window = requests.Shell().Window();
    std::vector<uint8_t> running;
    if (!MergeSicfArea(window, image, &running))
        return std::nullopt;
    WritePostCode(Post::kSicf);
    uint8_t* area = image + kSicfAreaOffset;
    const volatile uint8_t* staging = window + kSicfAreaOffset + kSicfStagingOffset;
    if (!requests.Session().ValidateOnly() && SicfRecordsEnd(running) <= kFlashBlockSize &&
        !EqualToMapped(area, window + kSicfAreaOffset, kFlashBlockSize) &&
        !EqualToMapped(running.data(), staging, kFlashBlockSize)) {
        if (FlashOutcome fault =
                writer.WriteRange(kSicfAreaOffset + kSicfStagingOffset, running.data(),
                                  kFlashBlockSize, kFlashRequestSicf))
            return fault;
        // The staging write is not one of the blocks the validation counted.
        ++KLFX_block_count;
    }
    FlashOutcome fault = writer.WriteRange(kSicfAreaOffset, area, kSicfAreaSize, kFlashRequestSicf);
    if (fault && !requests.Session().ValidateOnly())
        writer.WriteRange(kSicfAreaOffset, running.data(), kSicfAreaSize, kFlashRequestSicf);
    return fault;
}

// Steps 7 to 13: the volumes, then the board's records. Stops at the first part the flash
// does not take.
FlashOutcome WriteImage(FlashRequests& requests, uint8_t* image) {
    const UpdateSession& s = requests.Session();
    const bool validateOnly = s.ValidateOnly();
    const bool partial = s.Has(UpdateFlags::kPartial);
    const volatile uint8_t* window = requests.Shell().Window();
    BlockWriter writer(requests);
    const FlashRegion* usMain = FindRegion("FV_US_MAIN");
    uint8_t* usMainSignature = image + usMain->offset + kFvSignatureOffset;

    // 7: the extension goes first while the running "FV_MAIN" can still boot without it.
    const bool runningMainIntact = VolumeIntact(window, "FV_MAIN");
    if (runningMainIntact && !s.Has(UpdateFlags::kExtensionAfterMain) && !partial) {
        bool differs = false;
        if (FlashOutcome fault = writer.ExtensionDiffers(image, &differs))
            return fault;
        if (differs) {
            WritePostCode(Post::kExtensionBefore);
            if (FlashOutcome fault =
                    writer.WriteRange(kExtensionOffset, image + kExtensionOffset, kExtensionSize))
                return fault;
        }
    }
    // 8: "FV_US_MAIN" is written without its signature, which is written last (step 15), so
    // that an interrupted update leaves no valid-looking volume.
    if (WritesUsMain(s)) {
        WritePostCode(Post::kUsMain);
        if (!validateOnly)
            le::Put32(usMainSignature, kBlankSignature);
        const FlashOutcome fault = writer.WriteRegion(image, "FV_US_MAIN");
        if (!validateOnly)
            le::Put32(usMainSignature, kFvSignature);
        if (fault)
            return fault;
    }
    if (!partial) {
        // 9-10: a POST code before each group of volumes.
        struct VolumeGroup {
            uint8_t post;
            std::initializer_list<const char*> names;
        };
        const VolumeGroup groups[] = {
            {Post::kBootBlock, {"FV_BB"}},
            {Post::kFsp, {"FV_FSP_S", "FV_FSP_M", "FV_FSP_T"}},
            {Post::kAfterMemory, {"FV_BB_AFTER_MEMORY_WRAPPER"}},
            {Post::kData, {"FV_DATA"}},
            {Post::kMrRom, {"FV_US_MR_ROM"}},
            {Post::kMain, {"FV_MAIN"}},
        };
        for (const VolumeGroup& group : groups) {
            WritePostCode(group.post);
            for (const char* name : group.names) {
                if (FlashOutcome fault = writer.WriteRegion(image, name))
                    return fault;
            }
        }
        // 11: a running "FV_MAIN" that was broken kept step 7 from writing the extension; once
        // the new "FV_MAIN" is in, the extension must follow it or the flash holds a new main
        // volume beside the old extension.
        if (!runningMainIntact || !VolumeIntact(window, "FV_MAIN") ||
            s.Has(UpdateFlags::kExtensionAfterMain)) {
            bool differs = false;
            if (FlashOutcome fault = writer.ExtensionDiffers(image, &differs))
                return fault;
            if (differs) {
                WritePostCode(Post::kExtensionAfter);
                if (FlashOutcome fault = writer.WriteRange(
                        kExtensionOffset, image + kExtensionOffset, kExtensionSize))
                    return fault;
            }
        }
    }
    // 12-13
    if (!s.Has(UpdateFlags::kWholeBackup))
        return WriteSicfArea(requests, writer, image);
    WritePostCode(Post::kBackup);
    return writer.WriteRegion(image, "FV_BACKUP");
}

}  // namespace

uint32_t RunWriteSequence(FlashRequests& requests, uint8_t* image) {
    const UpdateSession& s = requests.Session();
    const bool validateOnly = s.ValidateOnly();
    const bool partial = s.Has(UpdateFlags::kPartial);
    BlockWriter writer(requests);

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
        CarryBsaRecord(requests.Shell().Window(), image);
    // 6
    WriteCmos(kCmosUpdateInProgress, kCmosUpdateMarker);
    // 7-13
    FlashOutcome fault = WriteImage(requests, image);
    const uint32_t countAtFault = KLFX_block_count;
    // 14: step 4 emptied the variable store, so it is written back even when a volume failed.
    if (!partial || s.Has(UpdateFlags::kClearNv)) {
        for (const auto& [post, name] :
             {std::pair{Post::kNvramBackup, "NVRAM_BACKUP"}, std::pair{Post::kNvram, "NVRAM"}}) {
            WritePostCode(post);
            const FlashOutcome written = writer.WriteRegion(image, name);
            if (!fault)
                fault = written;
        }
    }
    // 15
    if (WritesUsMain(s) && !fault) {
        WritePostCode(Post::kSignature);
        const FlashRegion* usMain = FindRegion("FV_US_MAIN");
        fault = writer.WriteInPlace(usMain->offset + kFvSignatureOffset,
                                    image + usMain->offset + kFvSignatureOffset, 4);
    }
    if (fault) {
        // The counter stays where the failing part stopped it; the session is closed, and
        // the in-progress mark stays in CMOS for the firmware, since the flash does not hold
        // the whole image.
        KLFX_block_count = countAtFault;
        requests.End();
        DescribeFault(*fault);
        return Result::kFlashFailed;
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
