// SHA-256 (FIPS 180-4) and HMAC-SHA256 (RFC 2104), with which the board's firmware checks
// the signature of a capsule.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace board {

using Sha256Digest = std::array<uint8_t, 32>;

class Sha256 {
  public:
    // `processorExtensions`: use the SHA instructions when the processor has them (the
    // digest is the same either way; tests compare the two).
    explicit Sha256(bool processorExtensions = true);
    void Update(std::span<const uint8_t> data);
    Sha256Digest Finish();

    static Sha256Digest Of(std::span<const uint8_t> data);

  private:
    void Compress(const uint8_t* blocks, size_t count);

    std::array<uint32_t, 8> state_;
    std::array<uint8_t, 64> pending_{};
    size_t pendingLength_ = 0;
    bool extensions_ = false;
    uint64_t totalLength_ = 0;
};

// HMAC-SHA256 with `key` (any length; a key longer than a block is hashed first).
class HmacSha256 {
  public:
    explicit HmacSha256(std::span<const uint8_t> key);
    void Update(std::span<const uint8_t> data) { inner_.Update(data); }
    Sha256Digest Finish();

  private:
    std::array<uint8_t, 64> outerPad_{};
    Sha256 inner_;
};

}  // namespace board
