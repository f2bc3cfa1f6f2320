// The chipset's SPI controller registers at 0xFE010000, hardware-sequencing part:
//   0x00  BFPREG   BIOS region base and limit in 4 KiB units (read-only)
//   0x04  HSFSTS   status: bit 0 FDONE, bit 1 FCERR, bit 2 AEL (write 1 to clear),
//                  bit 5 SCIP (cycle in progress), bit 14 FDV, bit 15 FLOCKDN (read-only)
//   0x06  HSFCTL   control: bit 0 FGO (start, reads 0), bits 4:1 FCYCLE (0 read),
//                  bits 13:8 FDBC (byte count - 1)
//   0x08  FADDR    flash address, bits 24:0
//   0x10  FDATA0..15, 64 bytes
//   0x50  FRAP     the host's region access from the descriptor: read bits 7:0, write 15:8
//   0x54  FREG0..4 the descriptor's regions (descriptor, BIOS, ME, GbE, platform data):
//                  base bits 14:0, limit bits 30:16 in 4 KiB units; 0x00007FFF unused
// A cycle runs to completion on the control write that starts it, or, with
// "spi_controller": {"cycle_time_us": N}, holds SCIP for N us of virtual time and then sets
// FDONE (the data registers fill at that moment). The host may read only
// the BIOS region (board/flash_descriptor.h); reads of the descriptor and the ME region
// end with FCERR and AEL, and every write or erase cycle (the firmware locked the flash
// configuration) with FCERR.
//
//   "spi_controller": { "hang_after_cycles": 5 }   the sixth cycle never completes
#pragma once

#include <array>
#include <cstdint>

#include "board/device.h"
#include "board/physical_memory.h"

namespace board {

class SpiFlash;
class VirtualClock;

inline constexpr uint64_t kSpiControllerBase = 0xFE010000;

class SpiController : public Device, public MmioDevice {
  public:
    static constexpr uint32_t kBfpreg = 0x00;
    static constexpr uint32_t kHsfsts = 0x04;
    static constexpr uint32_t kHsfctl = 0x06;
    static constexpr uint32_t kFaddr = 0x08;
    static constexpr uint32_t kFdata = 0x10;
    static constexpr uint32_t kFdataSize = 64;
    static constexpr uint32_t kFrap = 0x50;
    static constexpr uint32_t kFreg = 0x54;

    static constexpr uint16_t kFdone = 1 << 0;
    static constexpr uint16_t kFcerr = 1 << 1;
    static constexpr uint16_t kAel = 1 << 2;
    static constexpr uint16_t kScip = 1 << 5;
    static constexpr uint16_t kFdv = 1 << 14;
    static constexpr uint16_t kFlockdn = 1 << 15;
    static constexpr uint16_t kFgo = 1 << 0;

    void Configure(const ProfileNode& section) override;
    void Attach(Board& board) override;

    uint64_t MmioRead(uint64_t offset, uint32_t size) override;
    void MmioWrite(uint64_t offset, uint64_t value, uint32_t size) override;
    // The range the controller decodes (see spi_controller.cpp); every register of it reads
    // without side effects.
    static constexpr uint32_t kDecodedRange = 0x10000;
    std::vector<MmioSpan> QuietRegisters() const override { return {{0, kDecodedRange}}; }
    void FillShadow(std::span<uint8_t> shadow) override;

    uint32_t CyclesRun() const { return cycles_; }

  private:
    uint8_t ReadByte(uint32_t offset) const;
    void RunCycle();
    void FinishCycle();
    // Finish a timed cycle whose time has come; true when the registers changed.
    bool CatchUp();

    SpiFlash* flash_ = nullptr;
    const VirtualClock* clock_ = nullptr;
    uint64_t cycleTimeUs_ = 0;
    bool cycleRunning_ = false;
    uint64_t cycleDoneUs_ = 0;
    uint16_t cycleControl_ = 0;
    uint32_t cycleAddress_ = 0;
    uint16_t status_ = kFdv | kFlockdn;
    uint16_t control_ = 0;
    uint32_t address_ = 0;
    std::array<uint8_t, kFdataSize> data_{};
    uint32_t cycles_ = 0;
    uint64_t hangAfterCycles_ = UINT32_MAX;
};

}  // namespace board
