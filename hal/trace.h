// Trace lines of the item library. `TraceFormat` expands a small printf-like format into one
// process-wide 128-byte buffer; `Trace` formats and hands the text to the debug-output
// channel as one message. Each argument is one machine word (a 32-bit number, or the
// address of a string for "%s").
//
// Conversions: %x %X (upper-case hex), %d, %u, %c, %s, %%; "0" flag and a decimal width pad
// numbers. "\n" becomes CR LF, "\r" is dropped. Not re-entrant: callers trace one at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace hal {

inline constexpr size_t kTraceBufferSize = 128;

using TraceWord = uintptr_t;

const char* TraceFormatWords(const char* format, const TraceWord* args, size_t count);
void TraceWords(const char* format, const TraceWord* args, size_t count);

namespace detail {
template <class T>
TraceWord ToTraceWord(T value) {
    if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<TraceWord>(value);
    } else if constexpr (std::is_enum_v<T>) {
        return static_cast<TraceWord>(static_cast<uint32_t>(value));
    } else {
        static_assert(std::is_integral_v<T>, "trace arguments are numbers or strings");
        // One 32-bit word per argument, as the formats expect.
        return static_cast<TraceWord>(static_cast<uint32_t>(value));
    }
}
}  // namespace detail

template <class... Args>
const char* TraceFormat(const char* format, Args... args) {
    const TraceWord words[sizeof...(Args) + 1] = {detail::ToTraceWord(args)..., 0};
    return TraceFormatWords(format, words, sizeof...(Args));
}

template <class... Args>
void Trace(const char* format, Args... args) {
    const TraceWord words[sizeof...(Args) + 1] = {detail::ToTraceWord(args)..., 0};
    TraceWords(format, words, sizeof...(Args));
}

}  // namespace hal
