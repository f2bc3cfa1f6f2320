// Memory files and mappings on Windows.
//
// A memory file is a section backed by the paging file. Files larger than kReserveAbove (the
// 4 GiB of RAM, a large allocation pool) are reserved and committed only where a view is
// used, so an untouched gigabyte costs nothing; smaller files are committed at once.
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

namespace board {
namespace {

constexpr uint64_t kGranule = 0x10000;           // allocation granularity of views
constexpr uint64_t kReserveAbove = 64ull << 20;  // larger files commit where used
constexpr uint64_t kViewChunk = 1ull << 20;      // board-side access of unmapped files
constexpr size_t kMaxViews = 32;

[[noreturn]] void ThrowLastError(const char* what) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

HANDLE Section(intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// Commit the pages of a view of a reserved section (no-op for pages already committed).
bool Commit(void* at, uint64_t length) {
    return VirtualAlloc(at, static_cast<SIZE_T>(length), MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

void* MapView(intptr_t handle, DWORD access, uint64_t offset, uint64_t length, void* at) {
    return MapViewOfFileEx(Section(handle), access, static_cast<DWORD>(offset >> 32),
                           static_cast<DWORD>(offset), static_cast<SIZE_T>(length), at);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// MemoryFile

// Board-side reads and writes of a file that is not kept mapped go through a few 1 MiB views
// mapped on demand (a 32-bit process cannot map the 4 GiB of RAM at once).
struct MemoryFile::Views {
    struct View {
        uint64_t offset;
        uint8_t* base;
    };
    std::vector<View> views;
    size_t next = 0;

    // The bytes of the file from `offset` to the end of its view.
    std::span<uint8_t> At(intptr_t handle, uint64_t fileSize, uint64_t offset) {
        const uint64_t start = offset & ~(kViewChunk - 1);
        const uint64_t length = std::min(kViewChunk, fileSize - start);
        const auto inView = [&](uint8_t* base) {
            return std::span<uint8_t>(base + (offset - start),
                                      static_cast<size_t>(length - (offset - start)));
        };
        for (const auto& view : views) {
            if (view.offset == start)
                return inView(view.base);
        }
        void* p = MapView(handle, FILE_MAP_WRITE, start, length, nullptr);
        if (!p)
            ThrowLastError("MapViewOfFile");
        if (fileSize > kReserveAbove && !Commit(p, length)) {
            UnmapViewOfFile(p);
            ThrowLastError("VirtualAlloc");
        }
        View view{start, static_cast<uint8_t*>(p)};
        if (views.size() < kMaxViews) {
            views.push_back(view);
        } else {
            UnmapViewOfFile(views[next].base);
            views[next] = view;
            next = (next + 1) % kMaxViews;
        }
        return inView(view.base);
    }

    // fn(bytes, n) for each view piece of [offset, offset + length).
    template <class Fn>
    void ForEach(intptr_t handle, uint64_t fileSize, uint64_t offset, uint64_t length, Fn&& fn) {
        while (length > 0) {
            std::span<uint8_t> view = At(handle, fileSize, offset);
            const auto n = static_cast<size_t>(std::min<uint64_t>(length, view.size()));
            fn(view.data(), n);
            offset += n;
            length -= n;
        }
    }
};

MemoryFile::MemoryFile(const char* /*name*/, uint64_t size)
    : size_(size), views_(std::make_unique<Views>()) {
    const DWORD flags = PAGE_READWRITE | (size > kReserveAbove ? SEC_RESERVE : SEC_COMMIT);
    HANDLE section =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, flags, static_cast<DWORD>(size >> 32),
                           static_cast<DWORD>(size), nullptr);
    if (!section)
        ThrowLastError("CreateFileMapping");
    handle_ = reinterpret_cast<intptr_t>(section);
}

MemoryFile::~MemoryFile() {
    for (const auto& view : views_->views) UnmapViewOfFile(view.base);
    if (mapped_)
        UnmapViewOfFile(mapped_);
    CloseHandle(Section(handle_));
}

uint8_t* MemoryFile::KeepMapped() {
    if (mapped_)
        return mapped_;
    if (size_ > SIZE_MAX)
        throw std::length_error("memory file does not fit the address space");
    void* p = MapView(handle_, FILE_MAP_WRITE, 0, size_, nullptr);
    if (!p)
        ThrowLastError("MapViewOfFile");
    if (size_ > kReserveAbove && !Commit(p, size_)) {
        UnmapViewOfFile(p);
        ThrowLastError("VirtualAlloc");
    }
    mapped_ = static_cast<uint8_t*>(p);
    return mapped_;
}

void MemoryFile::DropResidentPages() const {}

void MemoryFile::ReadUnmapped(uint64_t offset, std::span<uint8_t> out) const {
    size_t done = 0;
    views_->ForEach(handle_, size_, offset, out.size(), [&](uint8_t* at, size_t n) {
        std::memcpy(out.data() + done, at, n);
        done += n;
    });
}

void MemoryFile::WriteUnmapped(uint64_t offset, std::span<const uint8_t> data) {
    size_t done = 0;
    views_->ForEach(handle_, size_, offset, data.size(), [&](uint8_t* at, size_t n) {
        std::memcpy(at, data.data() + done, n);
        done += n;
    });
}

void MemoryFile::LoadFrom(const std::filesystem::path& path, uint64_t length) {
    constexpr DWORD kCopyChunk = 1 << 20;
    HANDLE from = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (from == INVALID_HANDLE_VALUE) {
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                path.string());
    }
    std::vector<uint8_t> chunk(kCopyChunk);
    for (uint64_t done = 0; done < length;) {
        DWORD n = 0;
        const auto want = static_cast<DWORD>(std::min<uint64_t>(length - done, kCopyChunk));
        const bool ok = ReadFile(from, chunk.data(), want, &n, nullptr) != 0;
        if (!ok || n == 0) {
            const auto error =
                ok ? std::make_error_code(std::errc::io_error)
                   : std::error_code(static_cast<int>(GetLastError()), std::system_category());
            CloseHandle(from);
            throw std::system_error(error, path.string() + " ended early");
        }
        Write(done, {chunk.data(), n});
        done += n;
    }
    CloseHandle(from);
}

// ---------------------------------------------------------------------------------------------
// Mappings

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
