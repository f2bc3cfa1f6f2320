#include "driver_shell.h"

#include "firmware_record.h"
#include "flash_layout.h"
#include "results.h"
#include "smi_request.h"

namespace fwplugin {
namespace {

// The transfer buffer and request record come from the "ASFH" record when the firmware
// publishes it, else from the driver.
bool TakeOrAllocate(PhysicalBuffer* buffer, uint64_t published, bool recordFound, uint32_t size) {
    if (recordFound) {
        buffer->physical = published;
        buffer->size = size;
        return published != 0;
    }
    return AllocateBuffer(buffer, size);
}

}  // namespace

uint32_t DriverShell::SetUp() {
    SetMessage(Message::kDriverShell);
    auto fail = [this] {
        Release();
        return Result::kDriverShell;
    };
    window_ = hal::MapPhysical(kFlashWindowPhysical, kFlashSize);
    if (!window_)
        return fail();
    controller_ = hal::MapPhysical(kSpiControllerPhysical, kSpiControllerSize);
    if (!controller_)
        return fail();
    if (!AllocateBuffer(&scratch_, kScratchSize) || !MapBuffer(&scratch_))
        return fail();
    FillMapped(scratch_.Linear(), 0xFF, kScratchSize);
    if (!secureFlash_.SetUpBuffers())
        return fail();
    const bool found = secureFlash_.RecordFound();
    if (!TakeOrAllocate(&transfer_, secureFlash_.TransferBufferAddress(), found,
                        kTransferBufferSize) ||
        !TakeOrAllocate(&request_, secureFlash_.FlashRequestAddress(), found, kFlashRequestSize))
        return fail();
    // The flash request carries the transfer buffer's address in a 32-bit field and its own
    // in one register word: buffers above 4 GiB would reach the firmware cut short.
    if (!WithinLimit(transfer_.physical, kTransferBufferSize, kRecordFieldLimit) ||
        !WithinLimit(request_.physical, kFlashRequestSize, kRecordFieldLimit))
        return fail();
    if (!MapBuffer(&transfer_) || !MapBuffer(&request_))
        return fail();
    flashSmiPort_ = APM_CNT;
    return Result::kSuccess;
}

void DriverShell::Release() {
    hal::UnmapPhysical(window_);
    hal::UnmapPhysical(scratch_.mapping);
    hal::UnmapPhysical(controller_);
    hal::UnmapPhysical(transfer_.mapping);
    hal::UnmapPhysical(request_.mapping);
    ReleaseBuffer(&scratch_);
    ReleaseBuffer(&transfer_);
    ReleaseBuffer(&request_);
    flashSmiPort_ = 0;
}

}  // namespace fwplugin
