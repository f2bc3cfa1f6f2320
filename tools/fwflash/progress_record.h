#pragma once
// The plug-in's progress record (17 bytes, little-endian) as the tool's callback receives it.
#include <cstddef>
#include <cstdint>

namespace tools::ProgressRecord {

inline constexpr size_t kSize = 17;
inline constexpr uint32_t kFlashAddressOffset = 4;
inline constexpr uint32_t kLengthOffset = 8;
inline constexpr uint32_t kCommandOffset = 16;
// Command codes of the flash requests that carry an address.
inline constexpr uint8_t kRead = 0x21;
inline constexpr uint8_t kErase = 0x22;
inline constexpr uint8_t kWrite = 0x23;

inline bool Addressed(uint8_t command) {
    return command == kRead || command == kErase || command == kWrite;
}

}  // namespace tools::ProgressRecord
