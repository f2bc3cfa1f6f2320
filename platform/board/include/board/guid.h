// Vendor GUIDs and UTF-16 variable names as the simulated firmware keeps them.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace board {

// A GUID in the standard 16-byte layout: the first group as a little-endian 32-bit number,
// the next two as little-endian 16-bit numbers, the last eight bytes in order.
struct Guid {
    std::array<uint8_t, 16> bytes{};

    // Registry form "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9", braces optional; throws
    // std::invalid_argument for anything else.
    static Guid Parse(std::string_view text);
    std::string ToString() const;  // registry form, upper case, no braces
    auto operator<=>(const Guid&) const = default;
};

// Value of one hexadecimal digit (either case), -1 for any other character.
int HexDigit(char c);

// Variable names are UTF-16; profiles, state files and tools spell them in UTF-8.
std::u16string Utf16FromUtf8(std::string_view text);
std::string Utf8FromUtf16(std::u16string_view text);

}  // namespace board
