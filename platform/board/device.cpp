/*
 * Converts register maps to and from JSON and writes state files. The buffer versions of the file
 * functions wrap their bytes in a callback that returns data from a given offset, so both forms
 * share one path. WriteFileIfChanged compares the file on disk with the new contents first and
 * leaves it untouched if they match. A process-wide observer can be told when a write point is
 * passed.
 */
#include "board/device.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace board {

// Indexes and values become hexadecimal text: register 0x10A holding 255 is saved as "0x10A":
// "0xFF".
nlohmann::json SaveRegisters(const std::map<uint32_t, uint64_t>& registers) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [index, value] : registers)
        out[fmt::format("0x{:X}", index)] = fmt::format("0x{:X}", value);
    return out;
}

std::map<uint32_t, uint64_t> LoadRegisters(const ProfileNode& saved, const std::string& key,
                                           uint32_t maxIndex, uint64_t maxValue) {
    std::map<uint32_t, uint64_t> registers;
    const ProfileNode file = saved.Child(key);
    for (const std::string& name : file.Keys()) {
        const std::string path =
            saved.Path().empty() ? key + "." + name : saved.Path() + "." + key + "." + name;
        // The key is wrapped as a JSON string so that it goes through the same number parser as
        // the values. The limit is 32 bits wide, so the cast loses nothing.
        auto index =
            static_cast<uint32_t>(file.ParseUnsignedAt(nlohmann::json(name), path, maxIndex));
        // Different spellings of one number, such as 0x1A and 0x01A, are separate JSON keys, so
        // the repeat has to be caught on the parsed index.
        if (registers.count(index))
            throw ProfileError(
                fmt::format("{}: register 0x{:X} given twice", file.Describe(name), index));
        registers[index] = file.ParseUnsignedAt(file.Raw(name), path, maxValue);
    }
    return registers;
}

namespace {

std::function<void(WritePoint)>& WritePointObserver() {
    static std::function<void(WritePoint)> observer;
    return observer;
}

}  // namespace

// Replaces the observer set before; an empty function turns observation off.
void SetWritePointObserver(std::function<void(WritePoint)> observer) {
    WritePointObserver() = std::move(observer);
}

void PassWritePoint(WritePoint point) {
    // Calling an empty std::function would throw, so without an observer the point passes
    // silently.
    if (WritePointObserver())
        WritePointObserver()(point);
}

bool IsTemporaryStateFile(const std::filesystem::path& path) {
    return path.filename().string().find(kTemporaryMarker) != std::string::npos;
}

void WriteFileAtomic(const std::filesystem::path& path, const void* bytes, size_t size) {
    const auto* start = static_cast<const uint8_t*>(bytes);
    // The callback refers to the caller's buffer without copying it, and at offset 0 it offers all
    // of it as one piece.
    WriteFileAtomic(path, size, [start, size](uint64_t offset) {
        return std::span<const uint8_t>(start + offset, size - offset);
    });
}

namespace {

// Whether `path` is a regular file of `size` bytes that holds exactly the pieces of `next`.
bool FileHolds(const std::filesystem::path& path, uint64_t size, const FilePieces& next) {
    std::error_code ec;
    // A missing file or a failed query counts as different, so the caller goes on to write.
    if (!std::filesystem::is_regular_file(path, ec) ||
        std::filesystem::file_size(path, ec) != size || ec)
        return false;
    std::ifstream file(path, std::ios::binary);
    std::vector<char> held;
    // The callback must return at least one byte for any offset below `size`, or the loop would
    // not advance. With size 0 it is not called, and an existing empty file matches.
    for (uint64_t offset = 0; offset < size;) {
        const std::span<const uint8_t> piece = next(offset);
        held.resize(piece.size());
        if (!file.read(held.data(), static_cast<std::streamsize>(held.size())) ||
            std::memcmp(held.data(), piece.data(), piece.size()) != 0)
            return false;
        offset += piece.size();
    }
    return true;
}

}  // namespace

// Returns whether a write took place. The callback serves the comparison and then the write, so it
// must give the same bytes when asked again from the start.
bool WriteFileIfChanged(const std::filesystem::path& path, uint64_t size, const FilePieces& next) {
    if (FileHolds(path, size, next))
        return false;
    WriteFileAtomic(path, size, next);
    return true;
}

bool WriteFileIfChanged(const std::filesystem::path& path, const void* bytes, size_t size) {
    const auto* start = static_cast<const uint8_t*>(bytes);
    return WriteFileIfChanged(path, size, [start, size](uint64_t offset) {
        return std::span<const uint8_t>(start + offset, size - offset);
    });
}

}  // namespace board
