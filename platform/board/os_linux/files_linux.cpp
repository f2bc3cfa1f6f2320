// Files of the state folder on Linux: descriptors, fsync and rename.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "board/device.h"

namespace board {

void WriteFileAtomic(const std::filesystem::path& path, uint64_t size, const FilePieces& next) {
    // A name of its own per write: two writers never share a temporary file.
    std::string name = path.string() + kTemporaryMarker + "XXXXXX";
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), name);
    const std::filesystem::path temporary = name;
    ::fchmod(fd, 0644);
    std::span<const uint8_t> piece;
    for (uint64_t done = 0; done < size;) {
        if (piece.empty())
            piece = next(done);
        ssize_t n = ::write(fd, piece.data(), piece.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int err = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            throw std::system_error(err, std::generic_category(), temporary.string());
        }
        piece = piece.subspan(static_cast<size_t>(n));
        done += static_cast<uint64_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int err = errno;
        ::unlink(temporary.c_str());
        throw std::system_error(err, std::generic_category(), temporary.string());
    }
    PassWritePoint(WritePoint::TemporaryFlushed);
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(temporary.c_str());
        throw std::system_error(err, std::generic_category(), path.string());
    }
    PassWritePoint(WritePoint::Renamed);
    // The rename lives in the folder's own blocks: until they are on the disk a power loss
    // can bring back the old file (or none).
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        throw std::system_error(errno, std::generic_category(), folder.string());
    const int synced = ::fsync(dir);
    const int err = errno;
    ::close(dir);
    if (synced != 0)
        throw std::system_error(err, std::generic_category(), folder.string());
    PassWritePoint(WritePoint::FolderFlushed);
}

// Reads up to the end of file, taking the size from fstat only as a first guess.
std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path) {
    // One read call for the whole file (a 32 MiB image byte by byte through a stream costs
    // ten times as much); the loop only continues a read the kernel cut short.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), path.string());
    // The error arrives by value, so the close cannot change it; the caller throws the returned
    // exception.
    auto fail = [&](int err) {
        ::close(fd);
        return std::system_error(err, std::generic_category(), path.string());
    };
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        throw fail(errno);
    std::vector<uint8_t> bytes(static_cast<size_t>(info.st_size));
    size_t done = 0;
    uint8_t more[4096];  // past the size fstat gave: a file that grew, or a pipe
    for (;;) {
        // With a size of 100 and a file grown to 150, the first read fills 100 bytes, the next
        // puts 50 into more and appends them, and a read of 0 ends the loop. Appending keeps
        // bytes.size() equal to done, so known stays false from then on.
        const bool known = done < bytes.size();
        ssize_t n = known ? ::read(fd, bytes.data() + done, bytes.size() - done)
                          : ::read(fd, more, sizeof more);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw fail(errno);
        if (n == 0)
            break;
        if (!known)
            bytes.insert(bytes.end(), more, more + n);
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    // Cuts the unread tail when the file ended before the size fstat gave.
    bytes.resize(done);
    return bytes;
}

// Fills out completely or throws; bytes of the file beyond out.size() are left unread.
void ReadFileInto(const std::filesystem::path& path, std::span<uint8_t> out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), path.string());
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A read of 0 is end of file and sets no errno, so EIO stands in for it.
            int err = n < 0 ? errno : EIO;
            ::close(fd);
            throw std::system_error(err, std::generic_category(), path.string() + " ended early");
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

// Returns at most maxBytes, and reports failures to open or accept the file as a runtime_error
// with readable text.
std::vector<uint8_t> ReadInputFile(const std::filesystem::path& path, uint64_t maxBytes) {
    // Opened without blocking (a FIFO with no writer), then checked on the descriptor.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        throw std::runtime_error(fmt::format("{}: {}", path.string(), std::strerror(errno)));
    }
    struct stat st {};
    std::string problem;
    // A file of exactly maxBytes passes. The size is checked before the buffer is allocated from
    // it.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        problem = "not a regular file";
    } else if (static_cast<uint64_t>(st.st_size) > maxBytes) {
        problem = fmt::format("{} bytes, above the limit of {}", st.st_size, maxBytes);
    }
    if (!problem.empty()) {
        ::close(fd);
        throw std::runtime_error(fmt::format("{}: {}", path.string(), problem));
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;  // the file shrank: what is there is what it holds
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    bytes.resize(done);
    return bytes;
}

// Without O_CREAT and O_TRUNC the file must already exist, and its content is kept.
UpdateFile::UpdateFile(const std::filesystem::path& path) : path_(path) {
    handle_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (handle_ < 0)
        throw std::system_error(errno, std::generic_category(), path.string());
}

UpdateFile::~UpdateFile() {
    ::close(static_cast<int>(handle_));
}

// Each pwrite names its own position, so calls don't depend on a shared file offset. If 4 of 10
// bytes at offset 100 are written, the next call writes 6 at 104. An error partway leaves the
// earlier bytes in the file.
void UpdateFile::WriteAt(uint64_t offset, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pwrite(static_cast<int>(handle_), bytes.data() + done, bytes.size() - done,
                             static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw std::system_error(errno, std::generic_category(), path_.string());
        done += static_cast<size_t>(n);
    }
}

}  // namespace board
