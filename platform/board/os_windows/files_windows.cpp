// Files of the state folder on Windows: file handles, FlushFileBuffers and MoveFileExW.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "board/device.h"

namespace board {
namespace {

// Reads and writes whole files, replaces a file in one step and patches an existing one in place,
// turning system failures into exceptions. Handle closes its file on every way out, and ReadUpTo
// is the loop beneath the three reading functions, which differ in how they treat a file whose
// size is not the expected one. WriteFileAtomic builds the new content under a temporary name and
// moves it over the target last. UpdateFile instead holds one handle for its lifetime and writes
// at given offsets.
std::system_error LastError(const std::filesystem::path& path) {
    return std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                             path.string());
}

// An open file handle, closed when it goes.
class Handle {
  public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (Valid())
            CloseHandle(handle_);
    }
    // A copy would close the same handle a second time.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return handle_; }
    // Close now, reporting whether the system did.
    bool Close() {
        // The member is cleared first, so the destructor does not close the handle again.
        HANDLE h = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return CloseHandle(h) != 0;
    }

  private:
    HANDLE handle_;
};

// Sharing everything lets others write, rename or delete the file meanwhile. Failure comes back as
// INVALID_HANDLE_VALUE for the caller to test.
HANDLE OpenForReading(const std::filesystem::path& path) {
    // Directories open too (backup semantics), so that they can be refused by their type.
    return CreateFileW(path.c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Read up to `size` bytes; fewer only at the end of the file.
size_t ReadUpTo(HANDLE file, uint8_t* out, size_t size, const std::filesystem::path& path) {
    size_t done = 0;
    while (done < size) {
        // ReadFile counts in 32 bits, so large requests are split: 2.5 GiB is asked for as 1, 1
        // and 0.5 GiB.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30));
        DWORD n = 0;
        if (!ReadFile(file, out + done, chunk, &n, nullptr))
            throw LastError(path);
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

}  // namespace

void WriteFileAtomic(const std::filesystem::path& path, uint64_t size, const FilePieces& next) {
    // A name of its own per write: two writers never share a temporary file.
    static std::atomic<uint32_t> counter{0};
    std::filesystem::path temporary;
    HANDLE created = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && created == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = path.string() + kTemporaryMarker +
                    fmt::format("{:X}{:X}{:X}", GetCurrentProcessId(), GetTickCount(), counter++);
        created = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        if (created == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            throw LastError(temporary);
    }
    Handle file(created);
    if (!file.Valid())
        throw LastError(temporary);
    std::span<const uint8_t> piece;
    bool ok = true;
    for (uint64_t done = 0; ok && done < size;) {
        if (piece.empty())
            piece = next(done);
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(piece.size(), 1u << 30));
        DWORD n = 0;
        ok = WriteFile(file.Get(), piece.data(), chunk, &n, nullptr) && n > 0;
        piece = piece.subspan(n);
        done += n;
    }
    ok = ok && FlushFileBuffers(file.Get());
    if (!file.Close() || !ok) {
        const auto error = LastError(temporary);
        DeleteFileW(temporary.c_str());
        throw error;
    }
    PassWritePoint(WritePoint::TemporaryFlushed);
    // MOVEFILE_WRITE_THROUGH returns once the rename is on the disk: the folder is flushed
    // with it.
    if (!MoveFileExW(temporary.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const auto error = LastError(path);
        DeleteFileW(temporary.c_str());
        throw error;
    }
    PassWritePoint(WritePoint::Renamed);
    PassWritePoint(WritePoint::FolderFlushed);
}

std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path) {
    Handle file(OpenForReading(path));
    if (!file.Valid())
        throw LastError(path);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.Get(), &size))
        throw LastError(path);
    std::vector<uint8_t> bytes(static_cast<size_t>(size.QuadPart));
    // Cuts the buffer to what was read, in case the file shrank after its size was taken.
    bytes.resize(ReadUpTo(file.Get(), bytes.data(), bytes.size(), path));
    // Past the size the system gave: a file that grew.
    uint8_t more[4096];
    while (size_t n = ReadUpTo(file.Get(), more, sizeof more, path))
        bytes.insert(bytes.end(), more, more + n);
    return bytes;
}

void ReadFileInto(const std::filesystem::path& path, std::span<uint8_t> out) {
    Handle file(OpenForReading(path));
    if (!file.Valid())
        throw LastError(path);
    // A shorter file is an error; bytes beyond out.size() are left unread.
    if (ReadUpTo(file.Get(), out.data(), out.size(), path) != out.size()) {
        throw std::system_error(std::make_error_code(std::errc::io_error),
                                path.string() + " ended early");
    }
}

// Checks type and size before allocating, so a directory, a pipe or an oversized file is refused
// without reading it.
std::vector<uint8_t> ReadInputFile(const std::filesystem::path& path, uint64_t maxBytes) {
    Handle file(OpenForReading(path));
    if (!file.Valid()) {
        throw std::runtime_error(
            fmt::format("{}: {}", path.string(),
                        std::system_category().message(static_cast<int>(GetLastError()))));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    std::string problem;
    // The order matters: `info` is filled by the second test and examined by the third.
    if (GetFileType(file.Get()) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(file.Get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        problem = "not a regular file";
    } else {
        // Widened before the shift: high 1 and low 0x10 give 0x100000010.
        const uint64_t size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
        if (size > maxBytes)
            problem = fmt::format("{} bytes, above the limit of {}", size, maxBytes);
    }
    if (!problem.empty())
        throw std::runtime_error(fmt::format("{}: {}", path.string(), problem));
    const uint64_t size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    // Growth after the check is not read, so the result stays within maxBytes.
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    // The file shrank: what is there is what it holds.
    bytes.resize(ReadUpTo(file.Get(), bytes.data(), bytes.size(), path));
    return bytes;
}

UpdateFile::UpdateFile(const std::filesystem::path& path) : path_(path) {
    // OPEN_EXISTING neither creates nor truncates, so bytes that WriteAt does not touch keep their
    // content.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw LastError(path);
    handle_ = reinterpret_cast<intptr_t>(file);
}

UpdateFile::~UpdateFile() {
    CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

void UpdateFile::WriteAt(uint64_t offset, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // The position travels with each call, split into halves: 0x100000200 becomes Offset 0x200
        // and OffsetHigh 1. Each pass adds `done`, so a partial write continues where it stopped.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset + done);
        at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
        DWORD n = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(handle_), bytes.data() + done, chunk, &n, &at) ||
            n == 0)
            throw LastError(path_);
        done += n;
    }
}

}  // namespace board
