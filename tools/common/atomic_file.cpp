#include "atomic_file.h"

#include <fmt/format.h>

#include "board/device.h"
#include "session.h"

namespace tools {

void WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes) {
    try {
        board::WriteFileAtomic(path, bytes.data(), bytes.size());
    } catch (const std::exception& e) {
        throw UsageError(fmt::format("cannot write {}: {}", path, e.what()));
    }
}

void WriteFileAtomically(const std::string& path, uint64_t size,
                         const std::function<std::span<const uint8_t>(uint64_t offset)>& next) {
    try {
        board::WriteFileAtomic(path, size, next);
    } catch (const std::exception& e) {
        throw UsageError(fmt::format("cannot write {}: {}", path, e.what()));
    }
}

void WriteFileAtomically(const std::string& path, std::string_view text) {
    WriteFileAtomically(
        path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace tools
