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
// FRAP: the host's read access (BRRA, bits 7:0) and write access (BRWA, bits 15:8).
constexpr uint32_t kFrapValue = uint32_t{kHostAccess.write} << 8 | kHostAccess.read;
constexpr uint32_t kRegionRegisterCount = 5;  // FREG0-4

uint32_t FregValue(uint32_t n) {
    return n < kFlashDescriptorRegions.size() ? FlashRegionRegister(kFlashDescriptorRegions[n])
                                              : kUnusedRegionRegister;
}
constexpr uint32_t kAddressMask = kFlashSize - 1;
constexpr uint16_t kWriteClearBits =
    SpiController::kFdone | SpiController::kFcerr | SpiController::kAel;
constexpr unsigned kCycleShift = 1;
constexpr uint16_t kCycleMask = 0xF;
constexpr uint16_t kCycleRead = 0;
constexpr unsigned kCountShift = 8;
constexpr uint16_t kCountMask = 0x3F;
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
    // Every store lands here: the few register bytes one by one, the data block as a copy.
    // The rest of the page reads 0 and stays as the shadow was made.
    for (uint32_t offset = 0; offset < kFdata; ++offset) shadow[offset] = ReadByte(offset);
    std::copy(data_.begin(), data_.end(), shadow.begin() + kFdata);
    for (uint32_t offset = kFrap; offset < kFreg + 4 * kRegionRegisterCount; ++offset)
        shadow[offset] = ReadByte(offset);
    // The undecoded rest of the range never changes: it is filled once.
    if (shadow.size() > kRegisterPage && shadow[kRegisterPage] != kUndecoded)
        std::fill(shadow.begin() + kRegisterPage, shadow.end(), kUndecoded);
}

uint8_t SpiController::ReadByte(uint32_t offset) const {
    if (offset >= kRegisterPage)
        return kUndecoded;
    if (offset < kBfpreg + 4)
        return static_cast<uint8_t>(kBfpregValue >> (8 * offset));
    if (offset == kHsfsts)
        return static_cast<uint8_t>(status_);
    if (offset == kHsfsts + 1)
        return static_cast<uint8_t>(status_ >> 8);
    if (offset == kHsfctl)
        return static_cast<uint8_t>(control_ & ~kFgo);
    if (offset == kHsfctl + 1)
        return static_cast<uint8_t>(control_ >> 8);
    // FADDR implements the 25 address bits of a 32 MiB part; the rest read 0.
    if (offset >= kFaddr && offset < kFaddr + 4)
        return static_cast<uint8_t>((address_ & kAddressMask) >> (8 * (offset - kFaddr)));
    if (offset >= kFdata && offset < kFdata + kFdataSize)
        return data_[offset - kFdata];
    if (offset >= kFrap && offset < kFrap + 4)
        return static_cast<uint8_t>(kFrapValue >> (8 * (offset - kFrap)));
    if (offset >= kFreg && offset < kFreg + 4 * kRegionRegisterCount) {
        const uint32_t n = (offset - kFreg) / 4;
        return static_cast<uint8_t>(FregValue(n) >> (8 * ((offset - kFreg) % 4)));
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
        if (at == kHsfsts) {
            status_ = static_cast<uint16_t>(status_ & ~(byte & kWriteClearBits));
        } else if (at == kHsfctl) {
            control_ = static_cast<uint16_t>((control_ & 0xFF00) | byte);
            start = start || (byte & kFgo);
        } else if (at == kHsfctl + 1) {
            control_ = static_cast<uint16_t>((control_ & 0x00FF) | byte << 8);
        } else if (at >= kFaddr && at < kFaddr + 4) {
            unsigned shift = 8 * (at - kFaddr);
            address_ = (address_ & ~(0xFFu << shift)) | uint32_t{byte} << shift;
        } else if (at >= kFdata && at < kFdata + kFdataSize) {
            data_[at - kFdata] = byte;
        }
    }
    // The control byte of the same access (a 32-bit write at 4 covers status and control)
    // is taken before the cycle starts.
    if (start)
        RunCycle();
}

void SpiController::RunCycle() {
    if (cycles_ >= hangAfterCycles_) {
        status_ = static_cast<uint16_t>((status_ | kScip) & ~kFdone);
        control_ = static_cast<uint16_t>(control_ & ~kFgo);
        return;
    }
    if (cycleRunning_)
        return;  // a start while SCIP is set does not begin a second cycle
    ++cycles_;
    control_ = static_cast<uint16_t>(control_ & ~kFgo);
    cycleControl_ = control_;
    cycleAddress_ = address_ & kAddressMask;
    if (cycleTimeUs_ > 0) {
        cycleRunning_ = true;
        cycleDoneUs_ = clock_->NowUs() + cycleTimeUs_;
        status_ |= kScip;
        return;
    }
    FinishCycle();
}

void SpiController::FinishCycle() {
    cycleRunning_ = false;
    // The cycle runs with the control and address it was started with.
    uint16_t cycle = (cycleControl_ >> kCycleShift) & kCycleMask;
    uint32_t count = ((cycleControl_ >> kCountShift) & kCountMask) + 1u;
    uint32_t address = cycleAddress_;
    status_ = static_cast<uint16_t>(status_ & ~kScip);
    if (cycle != kCycleRead) {
        status_ |= kFcerr | kFdone;
        return;
    }
    // The host reads only the regions its descriptor access grants (the BIOS region).
    if (address + count > kFlashSize || !HostMayRead(address) ||
        !HostMayRead(address + count - 1)) {
        status_ |= kFcerr | kAel | kFdone;
        return;
    }
    flash_->Read(address, std::span<uint8_t>(data_.data(), count));
    status_ = static_cast<uint16_t>((status_ & ~kScip) | kFdone);
}

}  // namespace board
