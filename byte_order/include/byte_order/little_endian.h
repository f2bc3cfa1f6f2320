// Little-endian fields of byte buffers: records shared with firmware, flash images, capsules,
// ACPI tables. Byte by byte, so a field at an odd offset is never a misaligned access and the
// result is the same on any host. Standard library only: the system's code and the simulated
// board both use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace le {

// The `bytes` (1 to 8) bytes at `p`, lowest first.
constexpr uint64_t Get(const uint8_t* p, size_t bytes) {
    uint64_t value = 0;
    for (size_t i = 0; i < bytes; ++i) value |= uint64_t{p[i]} << (8 * i);
    return value;
}
constexpr void Put(uint8_t* p, size_t bytes, uint64_t value) {
    for (size_t i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

constexpr uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(Get(p, 2));
}
constexpr uint32_t Get24(const uint8_t* p) {
    return static_cast<uint32_t>(Get(p, 3));
}
constexpr uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(Get(p, 4));
}
constexpr uint64_t Get64(const uint8_t* p) {
    return Get(p, 8);
}
constexpr void Put16(uint8_t* p, uint16_t value) {
    Put(p, 2, value);
}
constexpr void Put24(uint8_t* p, uint32_t value) {
    Put(p, 3, value);
}
constexpr void Put32(uint8_t* p, uint32_t value) {
    Put(p, 4, value);
}
constexpr void Put64(uint8_t* p, uint64_t value) {
    Put(p, 8, value);
}

// The same at byte `at` of a buffer; the caller keeps the field inside it.
constexpr uint16_t Get16(std::span<const uint8_t> b, size_t at) {
    return Get16(b.data() + at);
}
constexpr uint32_t Get24(std::span<const uint8_t> b, size_t at) {
    return Get24(b.data() + at);
}
constexpr uint32_t Get32(std::span<const uint8_t> b, size_t at) {
    return Get32(b.data() + at);
}
constexpr uint64_t Get64(std::span<const uint8_t> b, size_t at) {
    return Get64(b.data() + at);
}
constexpr void Put16(std::span<uint8_t> b, size_t at, uint16_t value) {
    Put16(b.data() + at, value);
}
constexpr void Put24(std::span<uint8_t> b, size_t at, uint32_t value) {
    Put24(b.data() + at, value);
}
constexpr void Put32(std::span<uint8_t> b, size_t at, uint32_t value) {
    Put32(b.data() + at, value);
}
constexpr void Put64(std::span<uint8_t> b, size_t at, uint64_t value) {
    Put64(b.data() + at, value);
}

// Four ASCII characters as the 32-bit value they form in memory ("_FVH" is 0x4856465F): the
// signatures of ACPI tables, firmware volumes and records.
constexpr uint32_t FourCc(const char (&text)[5]) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value |= uint32_t{static_cast<uint8_t>(text[i])} << (8 * i);
    return value;
}

}  // namespace le
