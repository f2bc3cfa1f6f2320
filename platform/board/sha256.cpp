/*
 * Computes SHA-256 over data fed in pieces, and HMAC-SHA-256 on top of it. Update counts the
 * bytes, completes a block left partial by an earlier call, passes whole blocks to Compress and
 * stores the tail in pending_. Compress picks the processor's SHA instructions or the portable
 * rounds; both keep the same state_ layout between calls. Finish feeds padding and length through
 * Update and writes out state_ without resetting it, so an object yields one digest.
 */
#include "board/sha256.h"

#include <cpuid.h>
#include <immintrin.h>

#include <cstring>

namespace board {
namespace {

constexpr std::array<uint32_t, 64> kRoundConstants{
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr std::array<uint32_t, 8> kInitialState{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

inline uint32_t Rotr(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

// One block, as FIPS 180-4 writes it.
void CompressPortable(std::array<uint32_t, 8>& state_, const uint8_t* block) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
        w[i] = uint32_t{block[4 * i]} << 24 | uint32_t{block[4 * i + 1]} << 16 |
               uint32_t{block[4 * i + 2]} << 8 | uint32_t{block[4 * i + 3]};
    }
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t s1 = Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25);
        uint32_t choose = (e & f) ^ (~e & g);
        uint32_t t1 = h + s1 + choose + kRoundConstants[i] + w[i];
        uint32_t s0 = Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22);
        uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        uint32_t t2 = s0 + majority;
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
    state_[5] += f;
    state_[6] += g;
    state_[7] += h;
}

// The same blocks with the SHA extensions: the state is kept as the ABEF and CDGH halves the
// round instruction works on (A in the highest lane), four message words per register.
__attribute__((target("sha,sse4.1,ssse3"))) void CompressWithExtensions(
    std::array<uint32_t, 8>& state, const uint8_t* blocks, size_t count) {
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bll, 0x0405060700010203ll);
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
    // After loading, lane 0 holds a and e. 0xB1 swaps neighbours to b, a, d, c from lane 0 up, and
    // 0x1B reverses the other half to h, g, f, e. The align and blend below then pick f, e, b, a
    // and h, g, d, c.
    __m128i badc = _mm_shuffle_epi32(dcba, 0xB1);
    __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(badc, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, badc, 0xF0);
    for (size_t b = 0; b < count; ++b, blocks += 64) {
        const __m128i savedAbef = abef, savedCdgh = cdgh;
        __m128i w[4];
        for (int i = 0; i < 4; ++i) {
            w[i] = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * i)), byteSwap);
        }
        for (int group = 0; group < 16; ++group) {
            // w is a ring of the last 16 message words. In group 4, words holds W0-W3 and is
            // overwritten with W16-W19, while minus3, minus2 and minus1 are W4-W7, W8-W11 and
            // W12-W15.
            __m128i& words = w[group % 4];
            if (group >= 4) {
                // W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16], four at a time.
                const __m128i& minus3 = w[(group + 1) % 4];
                const __m128i& minus2 = w[(group + 2) % 4];
                const __m128i& minus1 = w[(group + 3) % 4];
                // The align shifts by one word to get W[t-7]: for t = 16 it gives W9-W12. s1 is
                // left to msg2, because W18 and W19 depend on W16 and W17 made in the same step.
                __m128i partial = _mm_add_epi32(_mm_sha256msg1_epu32(words, minus3),
                                                _mm_alignr_epi8(minus1, minus2, 4));
                words = _mm_sha256msg2_epu32(partial, minus1);
            }
            __m128i k = _mm_add_epi32(
                words,
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kRoundConstants[4 * group])));
            // Each instruction does two rounds with the low two lanes of k and returns the new
            // ABEF half; the old ABEF becomes CDGH unchanged. Two calls therefore swap the roles
            // back, and 0x0E brings the upper two lanes down for the second.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, k);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(k, 0x0E));
        }
        abef = _mm_add_epi32(abef, savedAbef);
        cdgh = _mm_add_epi32(cdgh, savedCdgh);
    }
    // Puts the lanes back into a to h order, the layout CompressPortable and Finish expect in the
    // state.
    __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), _mm_alignr_epi8(dchg, feba, 8));
}

bool ProcessorHasShaExtensions() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    // Both bits are saved now because the second query overwrites ecx. They are needed as well as
    // SHA, since the byte shuffle, align and blend come from SSSE3 and SSE4.1.
    bool ssse3 = ecx & bit_SSSE3, sse41 = ecx & bit_SSE4_1;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx))
        return false;
    return ssse3 && sse41 && (ebx & bit_SHA);
}

}  // namespace

Sha256::Sha256(bool processorExtensions)
    : state_(kInitialState), extensions_(processorExtensions && ProcessorHasShaExtensions()) {}

void Sha256::Compress(const uint8_t* blocks, size_t count) {
    if (extensions_) {
        CompressWithExtensions(state_, blocks, count);
        return;
    }
    for (size_t i = 0; i < count; ++i) CompressPortable(state_, blocks + 64 * i);
}

void Sha256::Update(std::span<const uint8_t> data) {
    totalLength_ += data.size();
    size_t at = 0;
    if (pendingLength_ > 0) {
        // With 60 bytes pending and 100 given, 4 complete the block, the next 64 are compressed in
        // place and 32 are left pending. pendingLength_ is thus below 64 on return.
        size_t n = std::min(data.size(), pending_.size() - pendingLength_);
        std::memcpy(pending_.data() + pendingLength_, data.data(), n);
        pendingLength_ += n;
        at = n;
        if (pendingLength_ < pending_.size())
            return;
        Compress(pending_.data(), 1);
        pendingLength_ = 0;
    }
    size_t blocks = (data.size() - at) / 64;
    Compress(data.data() + at, blocks);
    at += 64 * blocks;
    std::memcpy(pending_.data(), data.data() + at, data.size() - at);
    pendingLength_ = data.size() - at;
}

Sha256Digest Sha256::Finish() {
    // Taken before padding, which goes through Update and raises totalLength_.
    uint64_t bits = totalLength_ * 8;
    uint8_t padding[72] = {0x80};
    // Padding ends 8 bytes short of a block boundary. For 3 bytes it is 53 long (3 + 53 + 8 = 64);
    // with 56 or more pending the length no longer fits, so padding runs into another block, at
    // most 64 bytes.
    size_t padLength = (pendingLength_ < 56 ? 56 : 120) - pendingLength_;
    uint8_t length[8];
    for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    Update({padding, padLength});
    Update({length, 8});
    Sha256Digest digest;
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<uint8_t>(state_[i] >> (24 - 8 * j));
    }
    return digest;
}

Sha256Digest Sha256::Of(std::span<const uint8_t> data) {
    Sha256 sha;
    sha.Update(data);
    return sha.Finish();
}

// Keys over 64 bytes are replaced by their 32-byte digest and shorter ones padded with zeros; a
// key of exactly 64 is used as it is. Hashing the inner pad here puts it ahead of the message, and
// the outer pad waits for Finish.
HmacSha256::HmacSha256(std::span<const uint8_t> key) {
    std::array<uint8_t, 64> block{};
    if (key.size() > block.size()) {
        const Sha256Digest hashed = Sha256::Of(key);
        std::copy(hashed.begin(), hashed.end(), block.begin());
    } else {
        std::copy(key.begin(), key.end(), block.begin());
    }
    std::array<uint8_t, 64> innerPad;
    for (size_t i = 0; i < block.size(); ++i) {
        innerPad[i] = block[i] ^ 0x36;
        outerPad_[i] = block[i] ^ 0x5C;
    }
    inner_.Update(innerPad);
}

Sha256Digest HmacSha256::Finish() {
    const Sha256Digest innerDigest = inner_.Finish();
    Sha256 outer;
    outer.Update(outerPad_);
    outer.Update(innerDigest);
    return outer.Finish();
}

}  // namespace board
