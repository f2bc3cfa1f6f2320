/*
 * Formats debug messages with a small printf-like formatter and sends them to the system's debug
 * output. TraceWords hands the format and argument words to TraceFormatWords, which resets the
 * fill count, appends character by character and terminates the text. The result lives in one
 * process-wide buffer without a lock, so the next call overwrites it and calls must not overlap.
 */
#include "trace.h"

#include "os/os.h"

namespace hal {
namespace {

// The process-wide output buffer and its fill count; the last byte is kept for the
// terminator, so output beyond 127 characters is cut.
char g_traceBuffer[kTraceBufferSize];
size_t g_traceFill;

constexpr char kNullFormat[] = "Null";

void Append(char c) {
    // Stopping one short keeps g_traceFill a valid index for the terminator written at the end.
    if (g_traceFill < kTraceBufferSize - 1)
        g_traceBuffer[g_traceFill++] = c;
}

void AppendNumber(uint32_t magnitude, unsigned base, uint32_t width, bool zeroPad) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Ten digits hold the largest 32-bit value in base 10, 4294967295; base 16 needs at most
    // eight.
    char digits[10];
    uint32_t n = 0;
    // Digits come out lowest first, and the body runs once even for 0, which prints as "0".
    do {
        digits[n++] = kDigits[magnitude % base];
        magnitude /= base;
    } while (magnitude != 0);
    for (uint32_t pad = n; pad < width; ++pad) Append(zeroPad ? '0' : ' ');
    while (n > 0) Append(digits[--n]);
}

}  // namespace

const char* TraceFormatWords(const char* format, const TraceWord* args, size_t count) {
    if (format == nullptr)
        return kNullFormat;
    g_traceFill = 0;
    size_t next = 0;
    // Arguments the format asks for but the caller did not pass read as 0.
    auto take = [&]() -> TraceWord { return next < count ? args[next++] : (next++, 0); };

    for (const char* p = format; *p != '\0'; ++p) {
        char c = *p;
        if (c == '\n') {
            Append('\r');
            Append('\n');
            continue;
        }
        // Dropped because the line feed supplies its own, so "\r\n" does not end up with two.
        if (c == '\r')
            continue;
        if (c != '%') {
            Append(c);
            continue;
        }

        bool zeroPad = false;
        uint32_t width = 1;
        c = *++p;
        while (c == '0') {
            zeroPad = true;
            c = *++p;
        }
        if (c >= '1' && c <= '9') {
            // Only 1-9 continue a width, so "%10d" is width 1 followed by conversion '0'.
            width = 0;
            while (c >= '1' && c <= '9') {
                width = width * 10 + static_cast<uint32_t>(c - '0');
                c = *++p;
            }
        }
        switch (c) {
            // A format that ends inside a conversion stops here, before the loop's ++p could step
            // past the terminator.
            case '\0':
                g_traceBuffer[g_traceFill] = '\0';
                return g_traceBuffer;
            case '%':
                Append('%');
                break;
            case 'x':
            case 'X':
                AppendNumber(static_cast<uint32_t>(take()), 16, width, zeroPad);
                break;
            case 'd': {
                auto v = static_cast<int32_t>(static_cast<uint32_t>(take()));
                uint32_t magnitude = static_cast<uint32_t>(v);
                // The sign goes out before the padding and is not counted in the width: -5 with
                // "%03d" gives "-005".
                if (v < 0) {
                    Append('-');
                    // Unsigned negation also handles the minimum: 0x80000000 yields 2147483648
                    // without signed overflow.
                    magnitude = 0u - magnitude;
                }
                AppendNumber(magnitude, 10, width, zeroPad);
                break;
            }
            case 'u':
                AppendNumber(static_cast<uint32_t>(take()), 10, width, zeroPad);
                break;
            case 'c':
                Append(static_cast<char>(take() & 0xFF));
                break;
            case 's': {
                // The word carries a pointer; a missing argument reads as 0 and so prints "Null".
                const char* s = reinterpret_cast<const char*>(take());
                if (s == nullptr)
                    s = kNullFormat;
                while (*s != '\0') Append(*s++);
                break;
            }
            default:
                break;  // unknown conversion: nothing appended, no argument taken
        }
    }
    g_traceBuffer[g_traceFill] = '\0';
    return g_traceBuffer;
}

void TraceWords(const char* format, const TraceWord* args, size_t count) {
    os::OutputDebugString(TraceFormatWords(format, args, count));
}

}  // namespace hal
