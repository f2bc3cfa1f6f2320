// A memory file: the backing of a range of the board's physical memory (RAM, the flash chip,
// an MMIO shadow), mapped into the process a page at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>

namespace board {

inline constexpr uint64_t kPageSize = 4096;

constexpr uint64_t PageDown(uint64_t v) {
    return v & ~(kPageSize - 1);
}
constexpr uint64_t PageUp(uint64_t v) {
    return (v + kPageSize - 1) & ~(kPageSize - 1);
}

// A memory file of a given size, sparse until written: a memfd on Linux, a section backed by
// the paging file on Windows (reserved, committed where a view is used).
class MemoryFile {
  public:
    MemoryFile(const char* name, uint64_t size);
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // The memfd (Linux) or the section handle (Windows).
    intptr_t Handle() const {
        EnsurePopulated();
        return handle_;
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
    // Whether the content has been made (or never needed a populator).
    bool Populated() const { return !populate_; }

    // Map the whole file into the process for as long as it lives, so reads and writes are
    // copies instead of system calls (files that fit the address space: the flash chip, not
    // the 4 GiB of RAM in a 32-bit process). Returns the mapping.
    uint8_t* KeepMapped();

    // Fill the first `length` bytes from the start of the file at `path`, through a small
    // buffer (not the mapping, which would make the whole file resident at once). Throws
    // std::system_error naming the file when it cannot be read or ends early.
    void LoadFrom(const std::filesystem::path& path, uint64_t length);
    // Write the whole file to `path` atomically (WriteFileAtomic), unless `path` already holds
    // exactly these bytes, copied out through a small buffer as LoadFrom copies in: a file
    // kept mapped does not become resident for it. Returns whether it wrote.
    bool SaveTo(const std::filesystem::path& path) const;

  private:
    void EnsurePopulated() const;
    // --- the OS forms (os_linux/memory_file_linux.cpp, os_windows/memory_file_windows.cpp) ---
    // Reads and writes of a file that is not kept mapped.
    void ReadUnmapped(uint64_t offset, std::span<uint8_t> out) const;
    void WriteUnmapped(uint64_t offset, std::span<const uint8_t> data);
    // The populator has written the file: the pages need not stay resident in the mapping.
    void DropResidentPages() const;

    intptr_t handle_ = -1;
    uint64_t size_ = 0;
    uint8_t* mapped_ = nullptr;
    mutable std::function<void(MemoryFile&)> populate_;
    // Windows: the views a file that is not kept mapped is read and written through.
    struct Views;
    std::unique_ptr<Views> views_;
};

}  // namespace board
