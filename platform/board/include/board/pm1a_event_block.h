// The PM1a event block of the ACPI I/O block and the firmware's side of the ACPI global lock.
//
// Ports (PM1a_EVT_BLK from the FADT, 0x1800 on this board):
//   +0, +1   PM1 status, write-1-to-clear; bit 5 GBL_STS (the firmware released the lock with
//            Pending set)
//   +2, +3   PM1 enable, read/write; bit 5 GBL_EN (the OS has enabled the global-lock event)
//   +0x30..  chipset SMI enable register, 32-bit read/write; bit 7 is the BIOS release request:
//            writing 1 tells the firmware the lock was released, the bit always reads 0
// A dword read at +0 gives status in the low and enable in the high 16 bits.
//
// The firmware owns the lock word (FACS offset 16) from power-on for `lock.firmware_hold_ms`
// of virtual time, or for good with `lock.stuck_owned`; the release happens as the clock
// passes that time, so a system that only sleeps between attempts sees it. A release that
// finds Pending set raises GBL_STS (and counts an SCI request when GBL_EN is set), as the
// firmware's GBL_RLS would.
//
//   "pm1a": { "status": "0x0", "enable": "0x120", "gbl_en_after_ms": 0, "smi_enable": "0x0",
//             "lock": { "firmware_hold_ms": 0, "stuck_owned": false,
//                       "table_address_zero": false } }
//
// `enable` without bit 5 is an OS that never enables the event; `gbl_en_after_ms` N sets it
// N ms after power-on. `lock.table_address_zero` publishes FIRMWARE_CTRL 0 in the FADT. With
// `acpi.pm1a_event_block` 0 the device claims no port.
//
// Fault plan (entry "pm1a"): every dword read of the block (how the system checks GBL_EN
// before it tries for the lock) draws once; on a failed draw the firmware takes a free lock
// and holds it for kDrawnHoldMs, longer than an item's 3000 attempts 1 ms apart.
#pragma once

#include <cstdint>

#include "board/device.h"
#include "board/fault_plan.h"
#include "board/ports.h"

namespace board {

class Pm1aEventBlock : public Device, public PortDevice {
  public:
    static constexpr uint16_t PM1_STS_GBL_STS = 1u << 5;  // PM1 status: global lock released
    static constexpr uint16_t PM1_EN_GBL_EN = 1u << 5;    // PM1 enable: global-lock event on
    static constexpr uint16_t SMI_EN = 0x30;  // chipset SMI enable register, from the block's base
    static constexpr uint32_t SMI_EN_BIOS_RLS = 1u << 7;  // the OS released the lock to firmware
    // The Global Lock word in the FACS.
    static constexpr uint32_t GL_PENDING = 1u << 0;  // a party waits for the lock
    static constexpr uint32_t GL_OWNED = 1u << 1;    // the lock is owned

    void Configure(const ProfileNode& section) override;
    void Attach(Board& board) override;

    // While the board stays powered: the PM1 registers and whether the firmware still holds
    // the lock (the lock word itself is kept with the FACS).
    std::span<const StateField> VolatileFields() const override;
    void AfterVolatileLoad() override;

    uint32_t PortRead(uint16_t port, uint32_t size) override;
    void PortWrite(uint16_t port, uint32_t value, uint32_t size, const SmiRegisters& regs) override;

    uint16_t Base() const { return base_; }
    uint16_t Status() const { return status_; }
    uint16_t Enable() const { return enable_; }
    uint32_t SmiEnable() const { return smiEnable_; }

    // The lock word in the FACS (0 when the board has no FACS).
    uint32_t LockWord() const;
    void SetLockWord(uint32_t value);
    uint64_t LockWordAddress() const { return lockWord_; }
    bool FirmwareOwnsLock() const { return firmwareOwns_; }

    // Releases the system signalled through the BIOS release bit, and SCIs the firmware's own
    // releases requested (GBL_STS raised while GBL_EN was set).
    uint32_t BiosReleaseRequests() const { return biosReleases_; }
    uint32_t SciRequests() const { return sciRequests_; }

  private:
    void AdvanceTo(uint64_t nowUs);
    void FirmwareRelease();
    uint8_t ReadByte(uint32_t offset) const;
    void WriteByte(uint32_t offset, uint8_t value);

    Board* board_ = nullptr;
    FaultStream faults_;  // one draw per dword read
    uint16_t base_ = 0;
    uint16_t status_ = 0;
    uint16_t enable_ = 0;
    uint32_t smiEnable_ = 0;
    uint64_t gblEnAtUs_ = 0;  // 0: no pending enable
    uint64_t holdMs_ = 0;
    uint64_t releaseAtUs_ = 0;
    bool stuckOwned_ = false;
    bool tableAddressZero_ = false;
    bool firmwareOwns_ = false;
    uint64_t lockWord_ = 0;  // physical address, 0 without a FACS
    uint32_t biosReleases_ = 0;
    uint32_t sciRequests_ = 0;
};

}  // namespace board
