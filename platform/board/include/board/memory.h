// Physical address space of the simulated board.
//
// Physical memory is a set of non-overlapping ranges, each backed by a memory file: plain RAM
// (ACPI tables, firmware mailboxes, allocations) lives in one sparse 4 GiB file at the
// offset of its physical address, and a device can back a range with a file of its own (the
// flash window aliases the flash storage). MapPhysToLin maps the backing files into one
// contiguous stretch of the process, so the system's plain volatile accesses reach the same
// bytes the board's devices and firmware read and write. A range no device or RAM backs
// cannot be mapped.
//
// A range can also be trapped MMIO: its pages are mapped without access and every load or
// store through a mapping is decoded and handed to the device (see mmio_trap.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "board/access_log.h"

namespace board {

inline constexpr uint64_t kPageSize = 4096;
inline constexpr uint64_t kPhysicalSpace = 1ull << 32;
// Physical addresses the board decodes at all: RAM and devices live below 4 GiB, but the
// allocation pool may be placed above it (39 address bits, as a desktop processor has).
inline constexpr uint64_t kAddressableSpace = 1ull << 39;

// A memory file (memfd) of a given size, sparse until written.
class MemoryFile {
  public:
    MemoryFile(const char* name, uint64_t size);
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    int Fd() const {
        EnsurePopulated();
        return fd_;
    }
    uint64_t Size() const { return size_; }
    void Read(uint64_t offset, std::span<uint8_t> out) const;
    void Write(uint64_t offset, std::span<const uint8_t> data);
    void Fill(uint64_t offset, uint64_t length, uint8_t byte);

    // Content that is costly to make (a generated flash image) is written by `populate` on
    // the first use of the file: its descriptor, a read or a write.
    void SetPopulator(std::function<void(MemoryFile&)> populate) {
        populate_ = std::move(populate);
    }

  private:
    void EnsurePopulated() const;

    int fd_ = -1;
    uint64_t size_ = 0;
    mutable std::function<void(MemoryFile&)> populate_;
};

// Device registers reached by plain loads and stores through a mapping.
class MmioDevice {
  public:
    virtual ~MmioDevice() = default;
    // `offset` is relative to the start of the device's range; size 1, 2, 4 or 8.
    virtual uint64_t MmioRead(uint64_t offset, uint32_t size) = 0;
    virtual void MmioWrite(uint64_t offset, uint64_t value, uint32_t size) = 0;
};

class MmioTrap;

class PhysicalMemory {
  public:
    explicit PhysicalMemory(AccessLog& log);
    ~PhysicalMemory();

    // --- ranges (page-aligned) ---
    void AddRam(uint64_t base, uint64_t size, std::string name);
    // Back [base, base + size) with `file` from `fileOffset`; several ranges may alias one file.
    void AddFileRange(uint64_t base, uint64_t size, std::shared_ptr<MemoryFile> file,
                      uint64_t fileOffset, std::string name);
    // Pages that read as `fill` and drop writes (absent PCI functions read all ones).
    void AddConstant(uint64_t base, uint64_t size, uint8_t fill, std::string name);
    void AddMmio(uint64_t base, uint64_t size, MmioDevice* device, std::string name);

    // Physical allocations are carved from this RAM range.
    void SetAllocationPool(uint64_t base, uint64_t size);

    // Every mapping that touches [base, base + size) fails (fault knob).
    void InjectMapFailure(uint64_t base, uint64_t size);
    void ClearMapFailures() { mapFailures_.clear(); }

    // --- the driver-access operations ---
    uint8_t* Map(uint64_t physical, uint64_t length, uintptr_t* handle);
    void Unmap(uintptr_t handle, uint8_t* linear);
    uint64_t Allocate(uint64_t length, uintptr_t* handle);
    void Free(uintptr_t handle);

    // --- board-side access (devices, firmware, tests); not logged ---
    bool IsBacked(uint64_t physical, uint64_t length) const;
    void Read(uint64_t physical, std::span<uint8_t> out) const;
    void Write(uint64_t physical, std::span<const uint8_t> data);
    uint8_t Read8(uint64_t physical) const;
    uint16_t Read16(uint64_t physical) const;
    uint32_t Read32(uint64_t physical) const;
    uint64_t Read64(uint64_t physical) const;
    void Write8(uint64_t physical, uint8_t value);
    void Write16(uint64_t physical, uint16_t value);
    void Write32(uint64_t physical, uint32_t value);
    void Write64(uint64_t physical, uint64_t value);
    std::vector<uint8_t> ReadBytes(uint64_t physical, uint64_t length) const;

    size_t LiveMappings() const { return mappings_.size(); }
    size_t LiveAllocations() const { return allocations_.size(); }

    MemoryFile& Ram() { return *ram_; }

    // Find the MMIO device behind a trapped linear address (used by the trap handler).
    struct TrappedAccess {
        MmioDevice* device = nullptr;
        uint64_t offset = 0;
        uint64_t physical = 0;
    };
    bool ResolveTrapped(uintptr_t linear, TrappedAccess* out) const;
    AccessLog& Log() { return log_; }

  private:
    enum class Backing : uint8_t { File, Constant, Mmio };
    struct Range {
        uint64_t end;
        Backing backing;
        std::shared_ptr<MemoryFile> file;  // File and Constant
        uint64_t fileOffset;               // of `base` within `file`
        MmioDevice* device;                // Mmio
        uint64_t deviceBase;               // physical base of the device's whole range
        std::string name;
    };
    struct Mapping {
        uint8_t* reserved;  // page-aligned start of the mapped stretch
        uint64_t length;    // page-aligned length
        uint64_t physical;  // page-aligned physical start
    };
    struct Allocation {
        uint64_t physical;
        uint64_t length;
    };

    void Insert(uint64_t base, Range range);
    const Range* Find(uint64_t physical, uint64_t* rangeBase) const;
    template <class Fn>
    void ForEachPiece(uint64_t physical, uint64_t length, Fn&& fn) const;

    AccessLog& log_;
    std::shared_ptr<MemoryFile> ram_;
    static constexpr uint64_t kConstantChunk = 1 << 20;
    std::map<uint8_t, std::shared_ptr<MemoryFile>> constantFiles_;
    std::map<uint64_t, Range> ranges_;  // keyed by base, non-overlapping
    std::vector<std::pair<uint64_t, uint64_t>> mapFailures_;
    std::map<uintptr_t, Mapping> mappings_;
    uintptr_t nextMapHandle_ = 0x1000;
    // A pool above 4 GiB has memory of its own; below, it is part of the RAM file.
    std::shared_ptr<MemoryFile> poolFile_;
    uint64_t poolBase_ = 0;
    uint64_t poolSize_ = 0;
    std::map<uintptr_t, Allocation> allocations_;
    uintptr_t nextAllocHandle_ = 0x2000;
};

}  // namespace board
