/*
 * Searches, compares, copies and fills byte ranges in ascending order, trusting the caller's
 * pointers and lengths.
 */
#include "byte_range.h"

namespace hal {

uint32_t Utf16Length(const char16_t* text) {
    uint32_t length = 0;
    while (text[length] != 0) ++length;
    return length;
}

int32_t SearchBytes(const volatile uint8_t* data, uint32_t length, const char16_t* pattern) {
    const uint32_t patternLength = Utf16Length(pattern);
    // Rejecting longer patterns here also keeps the unsigned length - patternLength below from
    // wrapping to a huge bound.
    if (patternLength == 0 || patternLength > length)
        return -1;
    // The last start still fits the whole pattern: 10 bytes and a 4-character pattern give starts
    // 0 to 6.
    for (uint32_t at = 0; at <= length - patternLength; ++at) {
        uint32_t matched = 0;
        while (matched < patternLength && data[at + matched] == pattern[matched]) ++matched;
        if (matched == patternLength)
            return static_cast<int32_t>(at);
    }
    return -1;
}

uint32_t CompareBytes(const volatile uint8_t* a, const volatile uint8_t* b, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) {
        if (a[i] != b[i])
            return i + 1;
    }
    return 0;
}

void CopyBytes(volatile uint8_t* destination, const volatile uint8_t* source, uint32_t length) {
    // With overlapping ranges, a destination just above its source would make the loop reread
    // bytes it has already overwritten.
    for (uint32_t i = 0; i < length; ++i) destination[i] = source[i];
}

void FillBytes(volatile uint8_t* destination, uint8_t value, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) destination[i] = value;
}

}  // namespace hal
