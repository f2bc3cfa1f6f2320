// SHA-256 (FIPS 180-4), the digest the board's firmware uses to check a capsule's image.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace board {

using Sha256Digest = std::array<uint8_t, 32>;

class Sha256 {
  public:
    Sha256();
    void Update(std::span<const uint8_t> data);
    Sha256Digest Finish();

    static Sha256Digest Of(std::span<const uint8_t> data);

  private:
    void Compress(const uint8_t* block);

    std::array<uint32_t, 8> state_;
    std::array<uint8_t, 64> pending_{};
    size_t pendingLength_ = 0;
    uint64_t totalLength_ = 0;
};

}  // namespace board
