/*
 * Reads, writes, fills and saves a memory file whose contents may come from a callback on first
 * use. Each operation first runs that callback if it is still pending, then goes through the
 * mapping when there is one and through the unmapped calls otherwise.
 */
#include "board/memory_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "board/device.h"

// The OS forms of MemoryFile are in os_linux/ and os_windows/.
namespace board {
namespace {

// Copies out of a file go through a buffer of this size.
constexpr uint64_t kCopyPiece = 1 << 20;

}  // namespace

void MemoryFile::EnsurePopulated() const {
    if (!populate_)
        return;
    // The callback is moved out and cleared before it runs, because its own calls to Read or Write
    // come back here and would otherwise start it again.
    auto populate = std::move(populate_);
    populate_ = nullptr;
    populate(const_cast<MemoryFile&>(*this));
    DropResidentPages();
}

void MemoryFile::Read(uint64_t offset, std::span<uint8_t> out) const {
    EnsurePopulated();
    if (mapped_)
        std::memcpy(out.data(), mapped_ + offset, out.size());
    else
        ReadUnmapped(offset, out);
}

void MemoryFile::Write(uint64_t offset, std::span<const uint8_t> data) {
    EnsurePopulated();
    if (mapped_)
        std::memcpy(mapped_ + offset, data.data(), data.size());
    else
        WriteUnmapped(offset, data);
}

void MemoryFile::Fill(uint64_t offset, uint64_t length, uint8_t byte) {
    EnsurePopulated();
    if (mapped_) {
        std::memset(mapped_ + offset, byte, static_cast<size_t>(length));
        return;
    }
    // A fill of 2.5 MiB goes out as pieces of 1, 1 and 0.5 MiB; a length of 0 writes nothing.
    std::vector<uint8_t> chunk(std::min<uint64_t>(length, 1 << 20), byte);
    while (length > 0) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(length, chunk.size()));
        WriteUnmapped(offset, {chunk.data(), n});
        offset += n;
        length -= n;
    }
}

bool MemoryFile::SaveTo(const std::filesystem::path& path) const {
    EnsurePopulated();
    std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(size_, kCopyPiece)));
    return WriteFileIfChanged(path, size_, [this, &piece](uint64_t offset) {
        // The last piece is cut at the file's end. The returned span points into `piece`, so the
        // next call overwrites it.
        const auto n = static_cast<size_t>(std::min<uint64_t>(piece.size(), size_ - offset));
        ReadUnmapped(offset, {piece.data(), n});
        return std::span<const uint8_t>(piece.data(), n);
    });
}

}  // namespace board
