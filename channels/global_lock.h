// ACPI global lock in the FACS, shared with the firmware and the operating system's ACPI
// code. Items take it around every embedded-controller, Super I/O and hardware-monitor
// sequence: acquire, the whole register sequence, release.
//
// The lock word is FACS offset 16 (bit 0 Pending, bit 1 Owned); it changes only by a locked
// compare-exchange on the shared memory. Acquisition first waits until the operating system
// has enabled the global-lock event (GBL_EN, PM1a enable bit 5); a release that finds
// Pending set tells the waiting party through the PM1a and chipset registers.
//
// Process-wide state: the FACS address, read from the FADT on first use.
#pragma once

#include <cstdint>

namespace channels {

// The lock word of the FACS.
inline constexpr uint32_t FACS_GLOBAL_LOCK = 16;  // offset of the lock word in the FACS
inline constexpr uint32_t kFacsMappingLength = 24;
inline constexpr uint32_t GLOBAL_LOCK_PENDING = 1u << 0;  // a waiter asks for a release event
inline constexpr uint32_t GLOBAL_LOCK_OWNED = 1u << 1;    // the lock is held

// PM1a event block: status in the low 16 bits, enable in the high 16 bits of the dword.
inline constexpr uint16_t PM1_STS = 0;                  // PM1 status, write 1 to clear
inline constexpr uint16_t PM1_EN = 2;                   // PM1 enable
inline constexpr uint8_t PM1_GBL_STS = 1u << 5;         // global-lock release event
inline constexpr uint8_t PM1_GBL_EN = 1u << 5;          // global-lock release event enable
inline constexpr uint32_t PM1_GBL_EN_DWORD = 1u << 21;  // GBL_EN in a dword read of PM1_STS
// The chipset's SMI enable register sits 0x30 into the ACPI I/O block, which the PM1a event
// block opens.
inline constexpr uint16_t SMI_EN = 0x30;
inline constexpr uint8_t SMI_EN_BIOS_RLS = 1u << 7;  // BIOS release: the lock was given back

// Attempts that items pass (one fan operation passes kFanLockAttempts).
inline constexpr uint32_t kItemLockAttempts = 3000;
inline constexpr uint32_t kFanLockAttempts = 1000;
// Re-reads of GBL_EN before acquisition gives up, each after a 1 ms sleep.
inline constexpr uint32_t kGlobalLockEnableWaits = 10000;

// 1 as soon as GBL_EN reads set, 0 when it is still clear after `count` re-reads (0 waits
// without limit). 0 without any port access when the FADT gives no PM1a event block.
uint32_t WaitGlobalLockEnabled(uint32_t count);

// 1 when the lock was taken within `count` attempts (0 = without limit), else 0. Every
// caller that gets 1 calls ReleaseGlobalLock after its sequence, on every path; a caller
// that gets 0 skips its sequence and does not release. 0 when the FADT gives no FACS. A lock
// not taken counts as a transaction that did not complete (transaction_record.h).
uint32_t AcquireGlobalLock(uint32_t count);

void ReleaseGlobalLock();

// The lock for the life of a scope: taken in the constructor, released in the destructor
// when it was taken.
//
//     channels::GlobalLockHold lock(channels::kItemLockAttempts);
//     if (!lock)
//         return;  // `result` stays as the entry wrapper preset it
class GlobalLockHold {
  public:
    explicit GlobalLockHold(uint32_t attempts) : held_(AcquireGlobalLock(attempts) == 1) {}
    ~GlobalLockHold() {
        if (held_)
            ReleaseGlobalLock();
    }
    GlobalLockHold(const GlobalLockHold&) = delete;
    GlobalLockHold& operator=(const GlobalLockHold&) = delete;
    explicit operator bool() const { return held_; }

  private:
    bool held_;
};

// Forget the FACS address, as in a fresh process (tests that build a new board per case).
void ForgetGlobalLock();

}  // namespace channels
