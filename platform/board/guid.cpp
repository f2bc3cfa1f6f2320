/*
 * Converts GUIDs between text and their 16 stored bytes, and strings between UTF-8 and UTF-16.
 * Parse and ToString apply the same byte order in opposite directions, and Parse uses HexDigit
 * both to check and to convert. The string functions differ in strictness: Utf16FromUtf8 throws on
 * a broken sequence, while Utf8FromUtf16 rejects nothing and encodes an unpaired surrogate as
 * three bytes.
 */
#include "board/guid.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

namespace board {
namespace {}  // namespace

Guid Guid::Parse(std::string_view text) {
    if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, 36);
    // Groups of 8-4-4-4-12 hex digits.
    constexpr size_t kDashes[] = {8, 13, 18, 23};
    if (text.size() != 36)
        throw std::invalid_argument(fmt::format("\"{}\" is not a GUID", text));
    std::string digits;
    for (size_t i = 0; i < text.size(); ++i) {
        bool dash = std::find(std::begin(kDashes), std::end(kDashes), i) != std::end(kDashes);
        // Fails for a dash in the wrong place as well as for a digit where a dash belongs. Passing
        // the loop therefore guarantees exactly 32 digits, which the pairing below relies on.
        if (dash != (text[i] == '-') || (!dash && HexDigit(text[i]) < 0)) {
            throw std::invalid_argument(fmt::format("\"{}\" is not a GUID", text));
        }
        if (!dash)
            digits += text[i];
    }
    uint8_t raw[16];
    for (int i = 0; i < 16; ++i)
        raw[i] = static_cast<uint8_t>(HexDigit(digits[2 * i]) << 4 | HexDigit(digits[2 * i + 1]));
    // The first three groups are stored little-endian.
    constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    Guid g;
    // Text starting 00112233-4455-6677 is stored as 33 22 11 00 55 44 77 66; the last two groups
    // keep their order.
    for (int i = 0; i < 16; ++i) g.bytes[i] = raw[kOrder[i]];
    return g;
}

// Gives uppercase digits without braces, so parsed text may come back in a different form.
std::string Guid::ToString() const {
    const auto& b = bytes;
    return fmt::format(
        "{:02X}{:02X}{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:"
        "02X}{:02X}",
        b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13],
        b[14], b[15]);
}

std::u16string Utf16FromUtf8(std::string_view text) {
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<uint8_t>(text[i]);
        uint32_t cp = 0;
        size_t extra = 0;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F, extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F, extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07, extra = 3;
        } else {
            // Reached by a continuation byte without a lead byte and by 0xF8 and above.
            throw std::invalid_argument("variable name is not UTF-8");
        }
        if (extra && i + extra >= text.size())
            throw std::invalid_argument("variable name is not UTF-8");
        for (size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<uint8_t>(text[i + k]);
            if ((cc & 0xC0) != 0x80)
                throw std::invalid_argument("variable name is not UTF-8");
            // Each continuation byte adds six bits: C3 A9 gives 3 << 6 | 0x29 = 0xE9.
            cp = cp << 6 | (cc & 0x3F);
        }
        i += extra + 1;
        if (cp >= 0x10000) {
            // Code points beyond 16 bits become a surrogate pair: 0x1F600 leaves 0xF600, which
            // splits into D83D and DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 | cp >> 10);
            out += static_cast<char16_t>(0xDC00 | (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string Utf8FromUtf16(std::u16string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t cp = text[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            // Reverses that split and steps over the second unit, so the loop does not encode it
            // again.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | cp >> 6);
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | cp >> 12);
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | cp >> 18);
            out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// The result is -1 for anything but a hex digit, and Parse tests for that negative value before it
// combines digits.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace board
