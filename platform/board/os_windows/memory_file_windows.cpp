// Memory files on Windows.
//
// A memory file is a section backed by the paging file. Files larger than kReserveAbove (the
// 4 GiB of RAM, a large allocation pool) are reserved and committed only where a view is
// used, so an untouched gigabyte costs nothing; smaller files are committed at once.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "board/memory_file.h"
#include "sections.h"

namespace board {
namespace {

using namespace sections;

constexpr uint64_t kViewChunk = 1ull << 20;  // board-side access of unmapped files
constexpr size_t kMaxViews = 32;

}  // namespace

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

}  // namespace board
