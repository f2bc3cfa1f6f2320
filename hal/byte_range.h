// Byte-range utilities shared by the ACPI discovery and the firmware records. They work on
// plain buffers and on mapped firmware memory alike: every access is volatile, one byte at a
// time, so a mapping is never read or written wider or more often than the loop says.
#pragma once

#include <cstdint>

namespace hal {

// Number of UTF-16 code units before the terminating zero.
uint32_t Utf16Length(const char16_t* text);

// First position in data[0, length) where `pattern` (zero-terminated UTF-16) occurs, or -1.
// Each pattern character is compared with one data byte, so an ASCII pattern is searched as
// bytes. An empty pattern, or one longer than the range, is never found.
int32_t SearchBytes(const volatile uint8_t* data, uint32_t length, const char16_t* pattern);

// 0 when the ranges are equal, else 1 + the index of the first differing byte.
uint32_t CompareBytes(const volatile uint8_t* a, const volatile uint8_t* b, uint32_t length);

void CopyBytes(volatile uint8_t* destination, const volatile uint8_t* source, uint32_t length);
void FillBytes(volatile uint8_t* destination, uint8_t value, uint32_t length);

}  // namespace hal
