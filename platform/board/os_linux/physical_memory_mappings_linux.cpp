// Mappings on Linux: each mapping is one reserved stretch into which every page-aligned piece
// is mapped with MAP_FIXED from its file (a memfd).
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "board/physical_memory.h"

namespace board {

// Each page is replaced in place by MAP_FIXED, so its address never becomes free in between. The
// shadow is consulted only when fromShadow is true, and window.shadow must then be set. A throw
// leaves the pages before the failing one already switched.
void PhysicalMemory::ProtectWindow(uintptr_t start, const TrapWindow& window, bool fromShadow) {
    for (uintptr_t page = start; page < window.end; page += kPageSize) {
        // `start` must be where window.physical is mapped. With physical 0x12000 and deviceBase
        // 0x10000, the second page gets offset 0x3000.
        const uint64_t offset = window.physical + (page - start) - window.deviceBase;
        void* where = reinterpret_cast<void*>(page);
        void* p =
            fromShadow && window.shadow->QuietPage(offset)
                ? mmap(where, kPageSize, PROT_READ, MAP_PRIVATE | MAP_FIXED,
                       static_cast<int>(window.shadow->File().Handle()), static_cast<off_t>(offset))
                : mmap(where, kPageSize, PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED)
            throw std::system_error(errno, std::generic_category(), "mmap");
    }
}

// Reserves the whole length without access first, so the pieces stay contiguous and MAP_FIXED
// replaces only pages of this reservation. Returns null on failure, with nothing left mapped.
uint8_t* PhysicalMemory::MapStretch(uint64_t first, uint64_t total, uintptr_t id) {
    void* reserved = mmap(nullptr, static_cast<size_t>(total), PROT_NONE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved == MAP_FAILED)
        return nullptr;
    auto* stretch = static_cast<uint8_t*>(reserved);

    bool ok = true;
    // A failed piece only clears `ok`; the walk goes on and the cleanup comes after it.
    ForEachPiece(first, total, [&](const Range& range, uint64_t base, uint64_t at, uint64_t n) {
        uint8_t* where = stretch + (at - first);
        switch (range.backing) {
            case Backing::File: {
                void* p = mmap(where, static_cast<size_t>(n), PROT_READ | PROT_WRITE,
                               MAP_SHARED | MAP_FIXED, static_cast<int>(range.file->Handle()),
                               static_cast<off_t>(range.fileOffset + (at - base)));
                ok = ok && p != MAP_FAILED;
                break;
            }
            case Backing::Constant:
                // Every chunk maps the file from offset 0, so one chunk of content repeats over
                // the range: 2.5 chunks take three mappings, the last one half size. MAP_PRIVATE
                // keeps a store out of the other repeats.
                for (uint64_t off = 0; off < n; off += kConstantChunk) {
                    const uint64_t chunk = std::min(kConstantChunk, n - off);
                    void* p =
                        mmap(where + off, static_cast<size_t>(chunk), PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_FIXED, static_cast<int>(range.file->Handle()), 0);
                    ok = ok && p != MAP_FAILED;
                }
                break;
            case Backing::Mmio: {
                // Left without access: loads and stores trap and reach the device. Quiet
                // pages are mapped from their shadow while no one reads the log.
                AddDeviceWindow(reinterpret_cast<uintptr_t>(where), n, at, id, range,
                                range.shadow != nullptr);
                break;
            }
        }
    });
    if (!ok) {
        // Windows go before the addresses do: after munmap the kernel may reuse them for unrelated
        // memory.
        DropTrapWindows(stretch, total);
        munmap(reserved, static_cast<size_t>(total));
        return nullptr;
    }
    return stretch;
}

// The pieces lie inside the reservation, so one munmap removes them all.
void PhysicalMemory::ReleaseStretch(const Mapping& mapping) {
    munmap(mapping.reserved, static_cast<size_t>(mapping.length));
}

}  // namespace board
