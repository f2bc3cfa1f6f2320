#include "buffer_digest.h"

#include <cstring>
#include <type_traits>

namespace fwplugin {
namespace {

// Four chained lanes of one machine word each, so that every multiply is one instruction of
// the build (a 64-bit multiply takes the 32-bit build three). Every step of a lane (xor with
// the word, rotate, multiply by an odd constant) is a bijection of the lane, so a change of
// any word, or of the order of words, changes the lane it falls in and so the digest.
// Only the build's own width is used; the other's constants are unused there.
template <class Lane>
struct LaneConstants;
template <>
struct LaneConstants<uint64_t> {
    [[maybe_unused]] static constexpr uint64_t kMultipliers[4] = {
        0x9E3779B97F4A7C15ull, 0xC2B2AE3D27D4EB4Full, 0x165667B19E3779F9ull, 0x85EBCA77C2B2AE63ull};
    [[maybe_unused]] static constexpr uint64_t kSeeds[4] = {
        0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull, 0x082EFA98EC4E6C89ull};
    [[maybe_unused]] static constexpr int kRotation = 31;
};
template <>
struct LaneConstants<uint32_t> {
    [[maybe_unused]] static constexpr uint32_t kMultipliers[4] = {0x9E3779B1u, 0x85EBCA77u,
                                                                  0xC2B2AE3Du, 0x27D4EB2Fu};
    [[maybe_unused]] static constexpr uint32_t kSeeds[4] = {0x243F6A88u, 0x85A308D3u, 0x13198A2Eu,
                                                            0x03707344u};
    [[maybe_unused]] static constexpr int kRotation = 13;
};

using Lane = std::conditional_t<sizeof(uintptr_t) == 8, uint64_t, uint32_t>;
using Constants = LaneConstants<Lane>;
constexpr uint32_t kStride = 4 * sizeof(Lane);

constexpr Lane Absorb(Lane lane, Lane word, Lane multiplier) {
    constexpr int kBits = 8 * sizeof(Lane);
    lane ^= word;
    return ((lane << Constants::kRotation) | (lane >> (kBits - Constants::kRotation))) * multiplier;
}

// A bijection of 64 bits that spreads every input bit over the output.
constexpr uint64_t Finalize(uint64_t x) {
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    return x ^ (x >> 33);
}

Lane LoadWord(const uint8_t* p) {
    Lane word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

struct Lanes {
    Lane a, b, c, d;

    void AbsorbStride(const uint8_t* stride) {
        a = Absorb(a, LoadWord(stride), Constants::kMultipliers[0]);
        b = Absorb(b, LoadWord(stride + sizeof(Lane)), Constants::kMultipliers[1]);
        c = Absorb(c, LoadWord(stride + 2 * sizeof(Lane)), Constants::kMultipliers[2]);
        d = Absorb(d, LoadWord(stride + 3 * sizeof(Lane)), Constants::kMultipliers[3]);
    }
};

}  // namespace

BufferDigest DigestOf(const uint8_t* data, uint32_t length) {
    // The length in every seed: a buffer and the same buffer with zeros appended differ.
    Lanes lanes{Constants::kSeeds[0] ^ length, Constants::kSeeds[1] ^ length,
                Constants::kSeeds[2] ^ length, Constants::kSeeds[3] ^ length};
    uint32_t i = 0;
    for (; i + kStride <= length; i += kStride) lanes.AbsorbStride(data + i);
    if (i < length) {
        // The last, shorter stride, zero-padded.
        uint8_t last[kStride] = {};
        std::memcpy(last, data + i, length - i);
        lanes.AbsorbStride(last);
    }
    // Two lanes into each half of the digest: 64-bit lanes are folded (the rotation keeps the
    // fold from cancelling equal lanes), 32-bit lanes put side by side.
    if constexpr (sizeof(Lane) == 8) {
        return {Finalize(lanes.a ^ ((lanes.b << 17) | (lanes.b >> 47))),
                Finalize(lanes.c ^ ((lanes.d << 17) | (lanes.d >> 47)))};
    } else {
        return {Finalize(uint64_t{lanes.a} << 32 | lanes.b),
                Finalize(uint64_t{lanes.c} << 32 | lanes.d)};
    }
}

}  // namespace fwplugin
