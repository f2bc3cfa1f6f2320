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
// store through a mapping is decoded and handed to the device (see mmio_trap.h). Pages of
// registers that read without side effects can instead be served from a read-only shadow
// page the device keeps current, so loads from them cost nothing; stores still trap. The
// shadow is used only while nothing consumes the access log (see ShadowActive), so a logged
// run sees every access as before.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "board/access_log.h"
#include "board/memory_file.h"
#include "board/mmio_shadow.h"

namespace board {

inline constexpr uint64_t kPhysicalSpace = 1ull << 32;
// Physical addresses the board decodes at all: RAM and devices live below 4 GiB, but the
// allocation pool may be placed above it (39 address bits, as a desktop processor has).
inline constexpr uint64_t kAddressableSpace = 1ull << 39;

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

    // --- shadow pages of quiet registers ---
    // Shadow pages are served only while the access log has no consumer, shadowing is
    // allowed (profile key memory.mmio_shadow) and nobody asked for every access to trap.
    bool ShadowActive() const { return shadowActive_; }
    void AllowShadow(bool allow);
    void TrapEveryAccess(bool trapAll);
    // Device accesses carried out by the trap handler since the board was made. The count
    // changes in a signal handler, behind a plain load or store of the caller: the fences
    // keep the compiler from moving the read across such an access.
    uint64_t TrappedAccesses() const {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        const uint64_t count = trappedAccesses_;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        return count;
    }

    // Faults the trap handler took for device registers; a fault may carry out several
    // accesses (stores in a row, see x86_run.h). Fenced as TrappedAccesses.
    uint64_t TrapFaults() const {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        const uint64_t count = trapFaults_;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        return count;
    }
    void CountTrapFault() { ++trapFaults_; }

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
        MmioShadow* shadow = nullptr;  // the device range's shadow, if it has one
        bool fromShadow = false;       // the page is mapped (readable) from the shadow
    };
    bool ResolveTrapped(uintptr_t linear, TrappedAccess* out) const;
    // The trap handler's device accesses: counted, logged, and a store refreshes the shadow.
    uint64_t TrappedRead(const TrappedAccess& target, uint64_t delta, uint32_t size);
    void TrappedWrite(const TrappedAccess& target, uint64_t delta, uint64_t value, uint32_t size);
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
        std::shared_ptr<MmioShadow> shadow;  // Mmio with quiet registers
    };
    struct Mapping {
        uint8_t* reserved;  // page-aligned start of the mapped stretch
        uint64_t length;    // page-aligned length
        uint64_t physical;  // page-aligned physical start
    };
    // A stretch of trapped pages inside a mapping, for the trap handler's lookup. Windows maps
    // whole 64 KiB views: RAM that shares one with device pages or whose file offset does not
    // line up is trapped too (device null: the handler reads and writes the RAM), and quiet
    // pages show the shadow only where the shadow file lines up with the view.
    struct TrapWindow {
        uintptr_t end;
        uint64_t physical;  // of the window's first byte
        uintptr_t mapping;  // handle
        MmioDevice* device;
        uint64_t deviceBase;
        MmioShadow* shadow;
        bool shadowPages;  // quiet pages can show the shadow (ProtectWindow)
    };
    struct Allocation {
        uint64_t physical;
        uint64_t length;
    };

    void Insert(uint64_t base, Range range);
    const Range* Find(uint64_t physical, uint64_t* rangeBase) const;
    // Call fn(range, rangeBase, physical, length) for each range piece of the stretch.
    template <class Fn>
    void ForEachPiece(uint64_t physical, uint64_t length, Fn&& fn) const {
        while (length > 0) {
            uint64_t base = 0;
            const Range* range = Find(physical, &base);
            if (!range)
                ThrowNotBacked(physical);
            uint64_t n = std::min(length, range->end - physical);
            fn(*range, base, physical, n);
            physical += n;
            length -= n;
        }
    }
    [[noreturn]] static void ThrowNotBacked(uint64_t physical);
    void UpdateShadowMode();
    void DropTrapWindows(uint8_t* reserved, uint64_t length);
    // Register the trap window of a device's piece of a mapping. With the shadow in use and
    // `shadowPages`, its quiet pages are shown from the shadow (ProtectWindow) and it returns
    // true; otherwise the caller leaves the pages without access.
    bool AddDeviceWindow(uintptr_t start, uint64_t length, uint64_t physical, uintptr_t id,
                         const Range& range, bool shadowPages);
    // --- the OS forms (os_linux/memory_file_linux.cpp, os_windows/memory_file_windows.cpp) ---
    // Map the page-aligned physical [first, first + total) into a new stretch of the process
    // and register its trap windows under mapping `id`; null when it cannot be mapped.
    uint8_t* MapStretch(uint64_t first, uint64_t total, uintptr_t id);
    void ReleaseStretch(const Mapping& mapping);
    // Map the pages of one trap window from its shadow (readable) or without access.
    void ProtectWindow(uintptr_t start, const TrapWindow& window, bool fromShadow);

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
    std::map<uintptr_t, TrapWindow> trapWindows_;  // keyed by linear start
    std::vector<std::shared_ptr<MmioShadow>> shadows_;
    bool shadowAllowed_ = true;
    bool trapAll_ = false;
    bool shadowActive_ = false;
    uint64_t trappedAccesses_ = 0;
    uint64_t trapFaults_ = 0;
};

}  // namespace board
