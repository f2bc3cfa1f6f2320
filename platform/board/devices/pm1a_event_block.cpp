// PM1a event block and the firmware's side of the ACPI global lock (see
// board/pm1a_event_block.h).
#include "board/pm1a_event_block.h"

#include "board/acpi_tables.h"
#include "board/board.h"

namespace board {
namespace {

constexpr uint32_t kStatusBytes = 2;  // +0, +1
constexpr uint32_t kEnableBytes = 2;  // +2, +3
constexpr uint32_t kBlockBytes = kStatusBytes + kEnableBytes;
constexpr uint32_t kSmiEnableBytes = 4;
constexpr uint64_t kFacsGlobalLockOffset = 16;
// A drawn take of the lock outlasts an item's 3000 attempts of 1 ms.
constexpr uint64_t kDrawnHoldMs = 4000;

// Offsets from the block's base that the device decodes (a dword access may run past them).
bool Decoded(uint32_t offset) {
    return offset < kBlockBytes ||
           (offset >= Pm1aEventBlock::SMI_EN && offset < Pm1aEventBlock::SMI_EN + kSmiEnableBytes);
}

}  // namespace

void Pm1aEventBlock::Configure(const ProfileNode& section) {
    status_ = static_cast<uint16_t>(section.Unsigned("status", 0, 0xFFFF));
    enable_ = static_cast<uint16_t>(section.Unsigned("enable", 0x0120, 0xFFFF));
    const uint64_t enableAfterMs = section.Unsigned("gbl_en_after_ms", 0, UINT32_MAX);
    smiEnable_ =
        static_cast<uint32_t>(section.Unsigned("smi_enable", 0, UINT32_MAX)) & ~SMI_EN_BIOS_RLS;
    ProfileNode lock = section.Child("lock");
    holdMs_ = lock.Unsigned("firmware_hold_ms", 0, UINT32_MAX);
    stuckOwned_ = lock.Bool("stuck_owned", false);
    tableAddressZero_ = lock.Bool("table_address_zero", false);
    // The OS enables the event later: GBL_EN reads clear until then.
    if (enableAfterMs != 0) {
        enable_ &= static_cast<uint16_t>(~PM1_EN_GBL_EN);
        gblEnAtUs_ = enableAfterMs * 1000;
    }
}

void Pm1aEventBlock::Attach(Board& board) {
    board_ = &board;
    auto* tables = board.Find<AcpiTables>();
    if (tables != nullptr) {
        if (tableAddressZero_)
            tables->SetFacsPublished(false);
        else
            lockWord_ = tables->FacsAddress() + kFacsGlobalLockOffset;
        base_ = static_cast<uint16_t>(tables->Pm1aEventBlock());
    }
    if (base_ != 0) {
        board.Ports().Claim(base_, base_ + kBlockBytes - 1, this, "PM1a event block");
        board.Ports().Claim(base_ + SMI_EN, base_ + SMI_EN + kSmiEnableBytes - 1, this,
                            "SMI enable");
    }
    faults_ = board.Faults().Stream("pm1a");
    // Times count from power-on, the clock's start tick.
    const uint64_t powerOnUs = board.Clock().NowUs();
    if (gblEnAtUs_ != 0)
        gblEnAtUs_ += powerOnUs;
    if (lockWord_ != 0 && (stuckOwned_ || holdMs_ != 0)) {
        SetLockWord(GL_OWNED);
        firmwareOwns_ = true;
        releaseAtUs_ = powerOnUs + holdMs_ * 1000;
    }
    board.Clock().OnAdvance([this](uint64_t nowUs) { AdvanceTo(nowUs); });
}

std::span<const StateField> Pm1aEventBlock::VolatileFields() const {
    static constexpr StateField kFields[] = {
        Field<&Pm1aEventBlock::status_>("status"),
        Field<&Pm1aEventBlock::enable_>("enable"),
        Field<&Pm1aEventBlock::smiEnable_>("smi_enable"),
        Field<&Pm1aEventBlock::firmwareOwns_>("firmware_owns_lock"),
    };
    return kFields;
}

void Pm1aEventBlock::AfterVolatileLoad() {
    smiEnable_ &= ~SMI_EN_BIOS_RLS;  // a request, never a state
    gblEnAtUs_ = 0;  // the OS enabled the event, or never will, before the board was saved
}

uint32_t Pm1aEventBlock::LockWord() const {
    return lockWord_ != 0 ? board_->Memory().Read32(lockWord_) : 0;
}

void Pm1aEventBlock::SetLockWord(uint32_t value) {
    if (lockWord_ != 0)
        board_->Memory().Write32(lockWord_, value);
}

void Pm1aEventBlock::AdvanceTo(uint64_t nowUs) {
    if (gblEnAtUs_ != 0 && nowUs >= gblEnAtUs_) {
        enable_ |= PM1_EN_GBL_EN;
        gblEnAtUs_ = 0;
    }
    if (firmwareOwns_ && !stuckOwned_ && nowUs >= releaseAtUs_)
        FirmwareRelease();
}

// The firmware's release: clear Owned and Pending; when someone asked for the lock, raise
// GBL_STS so the OS's SCI handler tells the waiter (GBL_RLS of the firmware's side).
void Pm1aEventBlock::FirmwareRelease() {
    firmwareOwns_ = false;
    const uint32_t old = LockWord();
    SetLockWord(old & ~(GL_OWNED | GL_PENDING));
    if (old & GL_PENDING) {
        status_ |= PM1_STS_GBL_STS;
        if (enable_ & PM1_EN_GBL_EN)
            ++sciRequests_;
    }
}

uint8_t Pm1aEventBlock::ReadByte(uint32_t offset) const {
    if (offset < kStatusBytes)
        return static_cast<uint8_t>(status_ >> (8 * offset));
    if (offset < kBlockBytes)
        return static_cast<uint8_t>(enable_ >> (8 * (offset - kStatusBytes)));
    return static_cast<uint8_t>(smiEnable_ >> (8 * (offset - SMI_EN)));
}

void Pm1aEventBlock::WriteByte(uint32_t offset, uint8_t value) {
    if (offset < kStatusBytes) {
        // Write-1-to-clear: a 0 bit leaves its status alone.
        status_ &= static_cast<uint16_t>(~(uint16_t{value} << (8 * offset)));
    } else if (offset < kBlockBytes) {
        const uint32_t shift = 8 * (offset - kStatusBytes);
        enable_ = static_cast<uint16_t>((enable_ & ~(0xFFu << shift)) | uint32_t{value} << shift);
    } else {
        const uint32_t shift = 8 * (offset - SMI_EN);
        uint32_t bits = uint32_t{value} << shift;
        if (bits & SMI_EN_BIOS_RLS) {
            ++biosReleases_;
            bits &= ~SMI_EN_BIOS_RLS;  // a request, not a state: reads 0
        }
        smiEnable_ = (smiEnable_ & ~(0xFFu << shift)) | bits;
    }
}

uint32_t Pm1aEventBlock::PortRead(uint16_t port, uint32_t size) {
    if (size == 4 && port == base_ && !firmwareOwns_ && faults_.Fails() &&
        (LockWord() & GL_OWNED) == 0) {
        // The firmware takes the lock just before the system tries for it.
        SetLockWord(GL_OWNED);
        firmwareOwns_ = true;
        releaseAtUs_ = board_->Clock().NowUs() + kDrawnHoldMs * 1000;
    }
    uint32_t value = 0;
    for (uint32_t i = 0; i < size; ++i) {
        const uint32_t offset = static_cast<uint32_t>(port - base_) + i;
        value |= uint32_t{Decoded(offset) ? ReadByte(offset) : uint8_t{0xFF}} << (8 * i);
    }
    return value;
}

// A dword written at the base reaches both registers: 0x01200020 clears status bit 5 and sets
// enable_ to 0x0120. Bytes that are not decoded are dropped.
void Pm1aEventBlock::PortWrite(uint16_t port, uint32_t value, uint32_t size, const SmiRegisters&) {
    for (uint32_t i = 0; i < size; ++i) {
        const uint32_t offset = static_cast<uint32_t>(port - base_) + i;
        if (Decoded(offset))
            WriteByte(offset, static_cast<uint8_t>(value >> (8 * i)));
    }
}

}  // namespace board
