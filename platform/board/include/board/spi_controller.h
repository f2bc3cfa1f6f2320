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
    // Register offsets.
    static constexpr uint32_t BFPREG = 0x00;  // BIOS flash primary region
    static constexpr uint32_t HSFSTS = 0x04;  // hardware-sequencing flash status
    static constexpr uint32_t HSFCTL = 0x06;  // hardware-sequencing flash control
    static constexpr uint32_t FADDR = 0x08;   // flash address
    static constexpr uint32_t FDATA0 = 0x10;  // the first of the 16 flash data registers
    static constexpr uint32_t kFdataSize = 64;
    static constexpr uint32_t FRAP = 0x50;   // flash region access permissions
    static constexpr uint32_t FREG0 = 0x54;  // the first flash region register

    // HSFSTS bits.
    static constexpr uint16_t HSFSTS_FDONE = 1 << 0;     // flash cycle done (write 1 to clear)
    static constexpr uint16_t HSFSTS_FCERR = 1 << 1;     // flash cycle error (write 1 to clear)
    static constexpr uint16_t HSFSTS_AEL = 1 << 2;       // access error log (write 1 to clear)
    static constexpr uint16_t HSFSTS_SCIP = 1 << 5;      // SPI cycle in progress
    static constexpr uint16_t HSFSTS_FDV = 1 << 14;      // flash descriptor valid
    static constexpr uint16_t HSFSTS_FLOCKDN = 1 << 15;  // flash configuration locked down
    // HSFCTL bits.
    static constexpr uint16_t HSFCTL_FGO = 1 << 0;  // flash cycle go (reads 0)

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
    uint16_t status_ = HSFSTS_FDV | HSFSTS_FLOCKDN;
    uint16_t control_ = 0;
    uint32_t address_ = 0;
    std::array<uint8_t, kFdataSize> data_{};
    uint32_t cycles_ = 0;
    uint64_t hangAfterCycles_ = UINT32_MAX;
};

}  // namespace board
