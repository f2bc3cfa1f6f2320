// Vendor GUIDs of firmware variables, written in registry form in the source and parsed at
// compile time into the standard 16-byte layout that firmware records carry: the first group
// as a little-endian 32-bit number, the next two as little-endian 16-bit numbers, the last
// eight bytes in order.
#pragma once

#include <cstdint>

namespace hal {

struct Guid {
    uint8_t bytes[16];
    friend constexpr bool operator==(const Guid&, const Guid&) = default;
};

namespace detail {
consteval uint8_t GuidHexDigit(char c) {
    if (c >= '0' && c <= '9')
        return static_cast<uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F')
        return static_cast<uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return static_cast<uint8_t>(c - 'a' + 10);
    throw "a GUID holds hexadecimal digits";  // not a constant expression: a compile error
}
}  // namespace detail

// "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9" (8-4-4-4-12 digits); anything else does not compile.
consteval Guid GuidFromRegistry(const char (&text)[37]) {
    constexpr int kFirstDigit[16] = {6, 4, 2, 0, 11, 9, 16, 14, 19, 21, 24, 26, 28, 30, 32, 34};
    constexpr int kDashes[4] = {8, 13, 18, 23};
    for (int dash : kDashes) {
        if (text[dash] != '-')
            throw "a GUID is written 8-4-4-4-12";
    }
    Guid guid{};
    for (int i = 0; i < 16; ++i) {
        guid.bytes[i] = static_cast<uint8_t>(detail::GuidHexDigit(text[kFirstDigit[i]]) << 4 |
                                             detail::GuidHexDigit(text[kFirstDigit[i] + 1]));
    }
    return guid;
}

}  // namespace hal
