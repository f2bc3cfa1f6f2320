// Device registers reached by plain loads and stores through a mapping, and the read-only
// shadow pages that serve the registers which read without side effects.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "board/memory_file.h"

namespace board {

class PhysicalMemory;
class MmioShadow;

// A byte range of a device's registers, relative to the start of its MMIO range.
struct MmioSpan {
    uint64_t offset;
    uint64_t size;
};

// Device registers reached by plain loads and stores through a mapping.
//
// A device whose registers read without side effects lists them in QuietRegisters(); every
// page of its range that they cover wholly is then served from a read-only shadow page
// while no one consumes the access log. The board refreshes the shadow (FillShadow) after
// every trapped store to the device; a device whose registers change on their own (time
// passing, firmware acting) calls ShadowChanged() when they do.
class MmioDevice {
  public:
    virtual ~MmioDevice() = default;
    // `offset` is relative to the start of the device's range; size 1, 2, 4 or 8.
    virtual uint64_t MmioRead(uint64_t offset, uint32_t size) = 0;
    virtual void MmioWrite(uint64_t offset, uint64_t value, uint32_t size) = 0;

    // Registers whose loads have no side effects (none by default: every load traps).
    virtual std::vector<MmioSpan> QuietRegisters() const { return {}; }
    // Write the current value of every quiet register into `shadow`, the image of the whole
    // range. The default reads each quiet register through MmioRead; a device with large
    // quiet ranges that rarely change writes only what may have changed.
    virtual void FillShadow(std::span<uint8_t> shadow);

  protected:
    // Registers changed without a store: bring the shadow up to date now.
    void ShadowChanged();

  private:
    friend class PhysicalMemory;
    std::vector<MmioShadow*> shadows_;
};

// The shadow of one MMIO range: a memory file the trapped mappings map read-only where the
// registers are quiet, and the board writes through its own mapping.
class MmioShadow {
  public:
    MmioShadow(PhysicalMemory& memory, MmioDevice& device, uint64_t size);
    bool QuietPage(uint64_t offset) const { return quietPages_[offset / kPageSize]; }
    bool AnyQuietPage() const;
    MemoryFile& File() { return file_; }
    // Let the device write its registers' current values.
    void Refresh() { device_.FillShadow({bytes_, static_cast<size_t>(file_.Size())}); }
    PhysicalMemory& Memory() { return memory_; }

  private:
    PhysicalMemory& memory_;
    MmioDevice& device_;
    MemoryFile file_;
    uint8_t* bytes_;
    std::vector<bool> quietPages_;
};

}  // namespace board
