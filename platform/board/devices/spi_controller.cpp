#include "board/spi_controller.h"

#include <algorithm>

#include "board/board.h"
#include "board/flash_descriptor.h"
#include "board/spi_flash.h"

namespace board {
namespace {

// The controller decodes the 64 KiB from its base: its registers in the first 4 KiB, the
// rest undecoded (all ones, stores dropped) like the chipset space around it. A range of
// 64 KiB gives it a chunk of its own in the Windows layout, whose views come in 64 KiB
// pieces, so that there too its registers are shown from the shadow and loads do not trap.
constexpr uint32_t kRegisterPage = 0x1000;
constexpr uint8_t kUndecoded = 0xFF;
static_assert(SpiController::kDecodedRange % kRegisterPage == 0);
// Loaded from the descriptor at reset: the BIOS region, the regions and the host's access.
constexpr uint32_t kBfpregValue = FlashRegionRegister(kFlashDescriptorRegions[kRegionBios]);
// FRAP: the host's read access (FRAP_BRRA, bits 7:0) and write access (FRAP_BRWA, 15:8).
constexpr unsigned FRAP_BRWA_SHIFT = 8;
constexpr uint32_t kFrapValue = uint32_t{kHostAccess.write} << FRAP_BRWA_SHIFT | kHostAccess.read;
constexpr uint32_t kRegionRegisterCount = 5;  // FREG0-4

uint32_t FregValue(uint32_t n) {
    return n < kFlashDescriptorRegions.size() ? FlashRegionRegister(kFlashDescriptorRegions[n])
                                              : kUnusedRegionRegister;
}
// FADDR_FLA: the flash linear address, the 25 bits of a 32 MiB part.
constexpr uint32_t FADDR_FLA = kFlashSize - 1;
// The HSFSTS bits a store of 1 clears.
constexpr uint16_t HSFSTS_W1C =
    SpiController::HSFSTS_FDONE | SpiController::HSFSTS_FCERR | SpiController::HSFSTS_AEL;
// HSFCTL_FCYCLE (bits 4:1): the flash cycle, 0 a read.
constexpr unsigned HSFCTL_FCYCLE_SHIFT = 1;
constexpr uint16_t HSFCTL_FCYCLE_MASK = 0xF;
constexpr uint16_t HSFCTL_FCYCLE_READ = 0;
// HSFCTL_FDBC (bits 13:8): the flash data byte count, less one.
constexpr unsigned HSFCTL_FDBC_SHIFT = 8;
constexpr uint16_t HSFCTL_FDBC_MASK = 0x3F;
constexpr uint64_t kMaxCycleTimeUs = 1000000;

}  // namespace

void SpiController::Configure(const ProfileNode& section) {
    // A controller that stops: the cycle after this many stays in progress for good.
    hangAfterCycles_ = section.Unsigned("hang_after_cycles", UINT32_MAX, UINT32_MAX);
    cycleTimeUs_ = section.Unsigned("cycle_time_us", 0, kMaxCycleTimeUs);
}

void SpiController::Attach(Board& board) {
    flash_ = board.Find<SpiFlash>();
    clock_ = &board.Clock();
    board.Memory().AddMmio(kSpiControllerBase, kDecodedRange, this, "SPI controller");
    if (cycleTimeUs_ > 0) {
        // SCIP clears and FDONE sets when the cycle's time has passed, whether or not the
        // host is looking at the status register then.
        board.Clock().OnAdvance([this](uint64_t) {
            if (CatchUp())
                ShadowChanged();
        });
    }
}

bool SpiController::CatchUp() {
    if (!cycleRunning_ || clock_->NowUs() < cycleDoneUs_)
        return false;
    FinishCycle();
    return true;
}

void SpiController::FillShadow(std::span<uint8_t> shadow) {
    // After every store that traps: the registers a store or a cycle changes are written as
    // words, the data block as a copy; the rest of the page reads 0 and stays as made.
    auto put = [&shadow](uint32_t offset, uint32_t value, uint32_t bytes) {
        for (uint32_t i = 0; i < bytes; ++i)
            shadow[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    put(HSFSTS, status_, 2);
    put(HSFCTL, control_ & ~HSFCTL_FGO, 2);
    put(FADDR, address_ & FADDR_FLA, 4);
    std::copy(data_.begin(), data_.end(), shadow.begin() + FDATA0);
    // BFPREG, FRAP and FREG0-4 never change: they are written once, when the shadow's BFPREG
    // still reads 0.
    static_assert((kBfpregValue & 0xFFFF) != 0);
    if (shadow[BFPREG] == 0 && shadow[BFPREG + 1] == 0) {
        put(BFPREG, kBfpregValue, 4);
        put(FRAP, kFrapValue, 4);
        for (uint32_t n = 0; n < kRegionRegisterCount; ++n) put(FREG0 + 4 * n, FregValue(n), 4);
    }
    // The undecoded rest of the range never changes: it is filled once.
    if (shadow.size() > kRegisterPage && shadow[kRegisterPage] != kUndecoded)
        std::fill(shadow.begin() + kRegisterPage, shadow.end(), kUndecoded);
}

uint8_t SpiController::ReadByte(uint32_t offset) const {
    if (offset >= kRegisterPage)
        return kUndecoded;
    if (offset < BFPREG + 4)
        return static_cast<uint8_t>(kBfpregValue >> (8 * offset));
    if (offset == HSFSTS)
        return static_cast<uint8_t>(status_);
    if (offset == HSFSTS + 1)
        return static_cast<uint8_t>(status_ >> 8);
    if (offset == HSFCTL)
        return static_cast<uint8_t>(control_ & ~HSFCTL_FGO);
    if (offset == HSFCTL + 1)
        return static_cast<uint8_t>(control_ >> 8);
    // FADDR implements FLA; the rest reads 0.
    if (offset >= FADDR && offset < FADDR + 4)
        return static_cast<uint8_t>((address_ & FADDR_FLA) >> (8 * (offset - FADDR)));
    if (offset >= FDATA0 && offset < FDATA0 + kFdataSize)
        return data_[offset - FDATA0];
    if (offset >= FRAP && offset < FRAP + 4)
        return static_cast<uint8_t>(kFrapValue >> (8 * (offset - FRAP)));
    if (offset >= FREG0 && offset < FREG0 + 4 * kRegionRegisterCount) {
        const uint32_t n = (offset - FREG0) / 4;
        return static_cast<uint8_t>(FregValue(n) >> (8 * ((offset - FREG0) % 4)));
    }
    return 0;
}

uint64_t SpiController::MmioRead(uint64_t offset, uint32_t size) {
    CatchUp();
    uint64_t value = 0;
    for (uint32_t i = 0; i < size; ++i) {
        value |= uint64_t{ReadByte(static_cast<uint32_t>(offset + i))} << (8 * i);
    }
    return value;
}

void SpiController::MmioWrite(uint64_t offset, uint64_t value, uint32_t size) {
    CatchUp();
    bool start = false;
    for (uint32_t i = 0; i < size; ++i) {
        auto at = static_cast<uint32_t>(offset + i);
        auto byte = static_cast<uint8_t>(value >> (8 * i));
        if (at == HSFSTS) {
            status_ = static_cast<uint16_t>(status_ & ~(byte & HSFSTS_W1C));
        } else if (at == HSFCTL) {
            control_ = static_cast<uint16_t>((control_ & 0xFF00) | byte);
            start = start || (byte & HSFCTL_FGO);
        } else if (at == HSFCTL + 1) {
            control_ = static_cast<uint16_t>((control_ & 0x00FF) | byte << 8);
        } else if (at >= FADDR && at < FADDR + 4) {
            unsigned shift = 8 * (at - FADDR);
            address_ = (address_ & ~(0xFFu << shift)) | uint32_t{byte} << shift;
        } else if (at >= FDATA0 && at < FDATA0 + kFdataSize) {
            data_[at - FDATA0] = byte;
        }
    }
    // The control byte of the same access (a 32-bit write at 4 covers status and control)
    // is taken before the cycle starts.
    if (start)
        RunCycle();
}

void SpiController::RunCycle() {
    if (cycles_ >= hangAfterCycles_) {
        status_ = static_cast<uint16_t>((status_ | HSFSTS_SCIP) & ~HSFSTS_FDONE);
        control_ = static_cast<uint16_t>(control_ & ~HSFCTL_FGO);
        return;
    }
    if (cycleRunning_)
        return;  // a start while SCIP is set does not begin a second cycle
    ++cycles_;
    control_ = static_cast<uint16_t>(control_ & ~HSFCTL_FGO);
    cycleControl_ = control_;
    cycleAddress_ = address_ & FADDR_FLA;
    if (cycleTimeUs_ > 0) {
        cycleRunning_ = true;
        cycleDoneUs_ = clock_->NowUs() + cycleTimeUs_;
        status_ |= HSFSTS_SCIP;
        return;
    }
    FinishCycle();
}

void SpiController::FinishCycle() {
    cycleRunning_ = false;
    // The cycle runs with the control and address it was started with.
    uint16_t cycle = (cycleControl_ >> HSFCTL_FCYCLE_SHIFT) & HSFCTL_FCYCLE_MASK;
    uint32_t count = ((cycleControl_ >> HSFCTL_FDBC_SHIFT) & HSFCTL_FDBC_MASK) + 1u;
    uint32_t address = cycleAddress_;
    status_ = static_cast<uint16_t>(status_ & ~HSFSTS_SCIP);
    if (cycle != HSFCTL_FCYCLE_READ) {
        status_ |= HSFSTS_FCERR | HSFSTS_FDONE;
        return;
    }
    // The host reads only the regions its descriptor access grants (the BIOS region).
    if (address + count > kFlashSize || !HostMayRead(address) ||
        !HostMayRead(address + count - 1)) {
        status_ |= HSFSTS_FCERR | HSFSTS_AEL | HSFSTS_FDONE;
        return;
    }
    flash_->Read(address, std::span<uint8_t>(data_.data(), count));
    status_ = static_cast<uint16_t>((status_ & ~HSFSTS_SCIP) | HSFSTS_FDONE);
}

}  // namespace board
