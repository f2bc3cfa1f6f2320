// Memory files on Linux: a memfd per file.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "board/memory_file.h"

namespace board {
namespace {

[[noreturn]] void ThrowErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

// Every read and write goes through the descriptor or the kept mapping.
struct MemoryFile::Views {};

MemoryFile::MemoryFile(const char* name, uint64_t size) : size_(size) {
    handle_ = memfd_create(name, MFD_CLOEXEC);
    if (handle_ < 0)
        ThrowErrno("memfd_create");
    if (ftruncate(handle_, static_cast<off_t>(size)) != 0)
        ThrowErrno("ftruncate");
}

MemoryFile::~MemoryFile() {
    if (mapped_)
        munmap(mapped_, static_cast<size_t>(size_));
    if (handle_ >= 0)
        close(handle_);
}

uint8_t* MemoryFile::KeepMapped() {
    if (mapped_)
        return mapped_;
    if (size_ > SIZE_MAX)
        throw std::length_error("memory file does not fit the address space");
    void* p =
        mmap(nullptr, static_cast<size_t>(size_), PROT_READ | PROT_WRITE, MAP_SHARED, handle_, 0);
    if (p == MAP_FAILED)
        ThrowErrno("mmap");
    mapped_ = static_cast<uint8_t*>(p);
    return mapped_;
}

void MemoryFile::DropResidentPages() const {
    // The content stays in the file; the process need not keep every page of it mapped
    // (a tool reads a few MiB of a 32 MiB chip), so let the pages fault in again on use.
    if (mapped_)
        madvise(mapped_, static_cast<size_t>(size_), MADV_DONTNEED);
}

void MemoryFile::ReadUnmapped(uint64_t offset, std::span<uint8_t> out) const {
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n =
            pread(handle_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ThrowErrno("pread");
        done += static_cast<size_t>(n);
    }
}

void MemoryFile::WriteUnmapped(uint64_t offset, std::span<const uint8_t> data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = pwrite(handle_, data.data() + done, data.size() - done,
                           static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ThrowErrno("pwrite");
        done += static_cast<size_t>(n);
    }
}

void MemoryFile::LoadFrom(const std::filesystem::path& path, uint64_t length) {
    constexpr size_t kCopyChunk = 1 << 20;
    const int to = static_cast<int>(handle_);
    const int from = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0)
        throw std::system_error(errno, std::generic_category(), path.string());
    auto fail = [&](int err, const char* what) {
        ::close(from);
        return std::system_error(err, std::generic_category(), path.string() + what);
    };
    // The kernel copies file to file where it can: no buffer of this process holds the bytes.
    uint64_t done = 0;
    if (::lseek(to, 0, SEEK_SET) == 0) {
        while (done < length) {
            const ssize_t n = ::sendfile(
                to, from, nullptr, static_cast<size_t>(std::min<uint64_t>(length - done, 1 << 30)));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<uint64_t>(n);
        }
    }
    // What sendfile did not copy (a file system without it, or a file that ended early, which
    // the loop below reports) goes through a buffer.
    if (done < length && ::lseek(from, static_cast<off_t>(done), SEEK_SET) < 0)
        throw fail(errno, " cannot be read");
    std::vector<uint8_t> chunk(done < length ? kCopyChunk : 0);
    while (done < length) {
        const ssize_t n = ::read(
            from, chunk.data(), static_cast<size_t>(std::min<uint64_t>(length - done, kCopyChunk)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw fail(n < 0 ? errno : EIO, " ended early");
        for (ssize_t put = 0; put < n;) {
            const ssize_t m = ::pwrite(to, chunk.data() + put, static_cast<size_t>(n - put),
                                       static_cast<off_t>(done + static_cast<uint64_t>(put)));
            if (m < 0 && errno == EINTR)
                continue;
            if (m <= 0)
                throw fail(m < 0 ? errno : EIO, ": cannot copy into the chip");
            put += m;
        }
        done += static_cast<uint64_t>(n);
    }
    ::close(from);
}

}  // namespace board
