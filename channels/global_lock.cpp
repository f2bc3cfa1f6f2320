#include "global_lock.h"

#include "acpi.h"
#include "os/os.h"
#include "physical_memory.h"
#include "port_io.h"
#include "transaction_record.h"

namespace channels {
namespace {

uint32_t g_facsAddress = 0;

// The FACS address from FIRMWARE_CTRL of the FADT, read once. 0 when the FADT cannot be read
// or names no FACS: physical page 0 is never the lock table.
uint32_t FacsAddress() {
    if (g_facsAddress == 0) {
        uint8_t* fadt = hal::FadtCopy();
        if (hal::ReadAcpiTable(hal::kSignatureFacp, fadt, hal::kFadtCopySize) == 0)
            return 0;
        g_facsAddress = hal::Load32(fadt + hal::kFadtFirmwareCtrlOffset);
    }
    return g_facsAddress;
}

// A locked compare-exchange on the FACS: the firmware and other processors change the word
// concurrently. Returns the value found.
uint32_t CompareExchange(volatile uint8_t* word, uint32_t expected, uint32_t desired) {
    return __sync_val_compare_and_swap(reinterpret_cast<volatile uint32_t*>(word), expected,
                                       desired);
}

// Tell the party that set Pending that the lock is free: raise the global-lock event and the
// firmware's release request. The PM1 status register is write-1-to-clear and its other bits
// belong to the operating system, so GBL_STS is written alone, never read and written back.
void SignalRelease() {
    const uint16_t pm1a = hal::GetPm1aEventBlock();
    if (pm1a == 0)
        return;
    const uint16_t enable = pm1a + PM1_EN;
    hal::WritePortByte(enable, hal::ReadPortByte(enable) | PM1_GBL_EN);
    hal::WritePortByte(pm1a + PM1_STS, PM1_GBL_STS);
    const uint16_t smiEnable = pm1a + SMI_EN;
    hal::WritePortByte(smiEnable, hal::ReadPortByte(smiEnable) | SMI_EN_BIOS_RLS);
}

}  // namespace

uint32_t WaitGlobalLockEnabled(uint32_t count) {
    // Without a PM1a block there is no GBL_EN to wait for; port 0 and the ports after it
    // belong to the DMA controller.
    const uint16_t pm1a = hal::GetPm1aEventBlock();
    if (pm1a == 0)
        return 0;
    uint32_t rereads = 0;
    while ((hal::ReadPortDword(pm1a) & PM1_GBL_EN_DWORD) == 0) {
        os::Sleep(1);
        if (count != 0 && rereads == count)
            return 0;
        ++rereads;
    }
    return 1;
}

namespace {

// The lock within `count` attempts: 1 taken, 0 not.
uint32_t TryAcquire(uint32_t count) {
    if (WaitGlobalLockEnabled(kGlobalLockEnableWaits) == 0)
        return 0;
    const uint32_t facs = FacsAddress();
    if (facs == 0)
        return 0;
    hal::PhysicalMapping mapping = hal::MapPhysical(facs, kFacsMappingLength);
    if (!mapping)
        return 0;
    volatile uint8_t* word = mapping.linear + FACS_GLOBAL_LOCK;

    bool taken = false;
    uint32_t old = hal::Load32(word);
    for (uint32_t attempt = 0; count == 0 || attempt < count; ++attempt) {
        // Owned elsewhere: ask for it (Pending) so the owner signals its release.
        const uint32_t desired =
            (old & GLOBAL_LOCK_OWNED) ? GLOBAL_LOCK_OWNED | GLOBAL_LOCK_PENDING : GLOBAL_LOCK_OWNED;
        const uint32_t prior = CompareExchange(word, old, desired);
        if (prior == old && (prior & GLOBAL_LOCK_OWNED) == 0) {
            taken = true;
            break;
        }
        old = prior;
        os::Sleep(1);
    }
    hal::UnmapPhysical(mapping);
    return taken ? 1 : 0;
}

}  // namespace

uint32_t AcquireGlobalLock(uint32_t count) {
    const uint32_t taken = TryAcquire(count);
    RecordTransaction(taken == 1);
    if (taken == 1)
        BeginSequence();
    return taken;
}

void ReleaseGlobalLock() {
    EndSequence();
    const uint32_t facs = FacsAddress();
    if (facs == 0)
        return;
    hal::PhysicalMapping mapping = hal::MapPhysical(facs, kFacsMappingLength);
    if (!mapping)
        return;
    volatile uint8_t* word = mapping.linear + FACS_GLOBAL_LOCK;
    uint32_t old = 0;
    do {
        old = hal::Load32(word);
    } while (CompareExchange(word, old, old & ~(GLOBAL_LOCK_OWNED | GLOBAL_LOCK_PENDING)) != old);
    if (old & GLOBAL_LOCK_PENDING)
        SignalRelease();
    hal::UnmapPhysical(mapping);
}

void ForgetGlobalLock() {
    g_facsAddress = 0;
}

}  // namespace channels
