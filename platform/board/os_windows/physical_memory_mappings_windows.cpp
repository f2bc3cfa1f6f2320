// Mappings on Windows.
//
// Windows places views at 64 KiB boundaries (the allocation granularity) from 64 KiB-aligned
// file offsets, where Linux maps each 4 KiB page on its own. A mapping's stretch is therefore
// laid out so that its linear addresses are congruent with the physical ones modulo 64 KiB,
// and each 64 KiB chunk of it is one of:
//   - a view of one file (RAM, the flash window, the fill file of a constant range) when every
//     requested page of the chunk lies in that file at one 64 KiB-aligned offset: copy-free;
//   - a view of a device's shadow file when the chunk holds only that device's pages and the
//     shadow lines up: quiet pages read from the shadow, the rest trapped;
//   - private pages otherwise: constant pages filled, device pages trapped, and RAM pages
//     trapped too, the trap handler reading and writing the RAM for them.
// Pages of a chunk outside the requested range have no access. A constant range's view is
// copy-on-write, so stores through it stay in the mapping as on Linux.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "board/physical_memory.h"
#include "sections.h"

namespace board {

using namespace sections;

void PhysicalMemory::ProtectWindow(uintptr_t start, const TrapWindow& window, bool fromShadow) {
    for (uintptr_t page = start; page < window.end; page += kPageSize) {
        const uint64_t offset = window.physical + (page - start) - window.deviceBase;
        const DWORD protect =
            fromShadow && window.shadow->QuietPage(offset) ? PAGE_READONLY : PAGE_NOACCESS;
        DWORD old = 0;
        if (!VirtualProtect(reinterpret_cast<void*>(page), kPageSize, protect, &old))
            ThrowLastError("VirtualProtect");
    }
}

namespace {

// Release one view or private allocation of a stretch, given its base.
void ReleaseChunk(void* base) {
    MEMORY_BASIC_INFORMATION info{};
    if (!VirtualQuery(base, &info, sizeof info))
        return;
    if (info.Type == MEM_MAPPED)
        UnmapViewOfFile(base);
    else
        VirtualFree(base, 0, MEM_RELEASE);
}

// Release the chunks of a stretch [area, area + span) that MapStretch placed: each is a view
// (of one or more chunks) or a private allocation beginning at a chunk.
void ReleaseArea(uint8_t* area, uint64_t span) {
    for (uint64_t at = 0; at < span; at += kGranule) {
        MEMORY_BASIC_INFORMATION info{};
        if (!VirtualQuery(area + at, &info, sizeof info) || info.State == MEM_FREE)
            continue;
        if (info.AllocationBase == area + at)  // not inside a view that began earlier
            ReleaseChunk(area + at);
    }
}

}  // namespace

uint8_t* PhysicalMemory::MapStretch(uint64_t first, uint64_t total, uintptr_t id) {
    const uint64_t lo = first & ~(kGranule - 1);
    const uint64_t hi = (first + total + kGranule - 1) & ~(kGranule - 1);
    const uint64_t end = first + total;
    if (hi - lo > SIZE_MAX)
        return nullptr;
    const size_t chunks = static_cast<size_t>((hi - lo) / kGranule);

    // What each chunk becomes: a view of `file` at `offset` (File), or private pages.
    struct Plan {
        enum class Kind : uint8_t { View, ShadowView, Private } kind = Kind::Private;
        const MemoryFile* file = nullptr;
        uint64_t offset = 0;
        bool copyOnWrite = false;
    };
    std::vector<Plan> plans(chunks);
    for (size_t i = 0; i < chunks; ++i) {
        const uint64_t c = lo + i * kGranule;
        const uint64_t from = std::max(c, first), to = std::min(c + kGranule, end);
        Plan plan;
        bool firstPiece = true, viewable = true;
        ForEachPiece(from, to - from, [&](const Range& range, uint64_t base, uint64_t, uint64_t) {
            Plan piece;
            switch (range.backing) {
                case Backing::File:
                    if (range.fileOffset + c < base) {  // the view would start before the file
                        viewable = false;
                        return;
                    }
                    piece = {Plan::Kind::View, range.file.get(), range.fileOffset + c - base,
                             false};
                    break;
                case Backing::Constant:
                    // Every byte of the fill file is the fill: any aligned offset will do.
                    piece = {Plan::Kind::View, range.file.get(), 0, true};
                    break;
                case Backing::Mmio:
                    if (!range.shadow || c < range.deviceBase) {
                        viewable = false;
                        return;
                    }
                    piece = {Plan::Kind::ShadowView, &range.shadow->File(), c - range.deviceBase,
                             false};
                    break;
            }
            if (firstPiece)
                plan = piece;
            else if (piece.kind != plan.kind || piece.file != plan.file ||
                     piece.offset != plan.offset)
                viewable = false;
            firstPiece = false;
        });
        if (viewable && plan.offset % kGranule == 0 && plan.offset + kGranule <= plan.file->Size())
            plans[i] = plan;
        else
            plans[i] = Plan{};
    }

    // Find a free stretch, then place each chunk at its fixed address. Another thread may
    // take the addresses in between: then try again elsewhere.
    for (int attempt = 0; attempt < 4; ++attempt) {
        void* probe =
            VirtualAlloc(nullptr, static_cast<SIZE_T>(hi - lo), MEM_RESERVE, PAGE_NOACCESS);
        if (!probe)
            return nullptr;
        VirtualFree(probe, 0, MEM_RELEASE);
        auto* area = static_cast<uint8_t*>(probe);
        std::vector<void*> placed;  // what this attempt allocated, and only that
        bool ok = true;
        for (size_t i = 0; i < chunks && ok;) {
            const uint64_t c = lo + i * kGranule;
            uint8_t* at = area + (c - lo);
            const Plan& plan = plans[i];
            if (plan.kind == Plan::Kind::Private) {
                ok =
                    VirtualAlloc(at, kGranule, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE) != nullptr;
                if (ok)
                    placed.push_back(at);
                ++i;
                continue;
            }
            // One view for a run of chunks that continue the same file.
            size_t run = 1;
            while (i + run < chunks && plans[i + run].kind == plan.kind &&
                   plans[i + run].file == plan.file &&
                   plans[i + run].offset == plan.offset + run * kGranule && !plan.copyOnWrite)
                ++run;
            const DWORD access = plan.copyOnWrite ? FILE_MAP_COPY : FILE_MAP_WRITE;
            void* p = MapView(plan.file->Handle(), access, plan.offset, run * kGranule, at);
            if (p)
                placed.push_back(p);
            ok = p == at;
            if (ok && plan.file->Size() > kReserveAbove)
                ok = Commit(at, run * kGranule);
            i += run;
        }
        if (!ok) {
            for (void* base : placed) ReleaseChunk(base);
            continue;
        }

        // Pages: fill the constant ones of private chunks, register the trapped ones, close
        // everything outside the request.
        bool failed = false;
        auto protect = [&](uint64_t physical, uint64_t length, DWORD value) {
            DWORD old = 0;
            if (length &&
                !VirtualProtect(area + (physical - lo), static_cast<SIZE_T>(length), value, &old))
                failed = true;
        };
        protect(lo, first - lo, PAGE_NOACCESS);
        protect(end, hi - end, PAGE_NOACCESS);
        ForEachPiece(first, total, [&](const Range& range, uint64_t, uint64_t at, uint64_t n) {
            // Split at chunk boundaries: the chunk decides what the pages are.
            for (uint64_t piece = at; piece < at + n;) {
                const uint64_t chunkEnd = (piece & ~(kGranule - 1)) + kGranule;
                const uint64_t length = std::min(at + n, chunkEnd) - piece;
                const Plan& plan = plans[static_cast<size_t>((piece - lo) / kGranule)];
                const auto start = reinterpret_cast<uintptr_t>(area + (piece - lo));
                const bool isPrivate = plan.kind == Plan::Kind::Private;
                if (range.backing == Backing::Constant && isPrivate) {
                    uint8_t fill = 0;
                    range.file->Read(0, {&fill, 1});
                    std::memset(area + (piece - lo), fill, static_cast<size_t>(length));
                } else if (range.backing == Backing::File && isPrivate) {
                    // RAM the chunk cannot show: trapped, the handler reaches the RAM.
                    trapWindows_[start] = TrapWindow{start + static_cast<uintptr_t>(length),
                                                     piece,
                                                     id,
                                                     nullptr,
                                                     0,
                                                     nullptr,
                                                     false};
                    protect(piece, length, PAGE_NOACCESS);
                } else if (range.backing == Backing::Mmio) {
                    if (!AddDeviceWindow(start, length, piece, id, range, !isPrivate))
                        protect(piece, length, PAGE_NOACCESS);
                }
                piece += length;
            }
        });
        if (failed) {
            DropTrapWindows(area, hi - lo);
            ReleaseArea(area, hi - lo);
            return nullptr;
        }
        return area + (first - lo);
    }
    return nullptr;
}

void PhysicalMemory::ReleaseStretch(const Mapping& mapping) {
    const uint64_t lead = mapping.physical & (kGranule - 1);
    const uint64_t span = (lead + mapping.length + kGranule - 1) & ~(kGranule - 1);
    ReleaseArea(mapping.reserved - lead, span);
}

}  // namespace board
