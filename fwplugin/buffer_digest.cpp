#include "buffer_digest.h"

#include <cstring>

namespace fwplugin {
namespace {

constexpr uint64_t kMultiplier0 = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kMultiplier1 = 0xC2B2AE3D27D4EB4Full;

constexpr uint64_t RotateLeft(uint64_t x, int n) {
    return (x << n) | (x >> (64 - n));
}

// Two chained lanes of eight bytes each; every word moves its lane through a multiply, so a
// change of any byte, or of the order of words, changes the result.
constexpr uint64_t Absorb(uint64_t lane, uint64_t word, uint64_t multiplier) {
    return RotateLeft(lane ^ word, 31) * multiplier;
}

constexpr uint64_t Finalize(uint64_t x) {
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    return x ^ (x >> 33);
}

uint64_t LoadWord(const uint8_t* p, uint32_t available) {
    uint64_t word = 0;
    std::memcpy(&word, p, available < 8 ? available : 8);
    return word;
}

}  // namespace

BufferDigest DigestOf(const uint8_t* data, uint32_t length) {
    uint64_t lane0 = 0x243F6A8885A308D3ull ^ length;
    uint64_t lane1 = 0x13198A2E03707344ull;
    uint32_t i = 0;
    for (; i + 16 <= length; i += 16) {
        lane0 = Absorb(lane0, LoadWord(data + i, 8), kMultiplier0);
        lane1 = Absorb(lane1, LoadWord(data + i + 8, 8), kMultiplier1);
    }
    if (i < length)
        lane0 = Absorb(lane0, LoadWord(data + i, length - i), kMultiplier0);
    if (i + 8 < length)
        lane1 = Absorb(lane1, LoadWord(data + i + 8, length - i - 8), kMultiplier1);
    return {Finalize(lane0 ^ RotateLeft(lane1, 17)), Finalize(lane1 + lane0)};
}

}  // namespace fwplugin
