#include "board/capsule.h"

#include <algorithm>
#include <cstring>

#include "board/sha256.h"

namespace board {
namespace {

uint32_t Le32(std::span<const uint8_t> b, uint32_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
           uint32_t{b[at + 3]} << 24;
}

}  // namespace

CapsuleVerdict CheckCapsule(std::span<const uint8_t> capsule) {
    if (capsule.size() < kCapsuleHeaderSize)
        return CapsuleVerdict::Malformed;
    if (!std::equal(kCapsuleGuid.begin(), kCapsuleGuid.end(), capsule.begin())) {
        return CapsuleVerdict::Malformed;
    }
    if (Le32(capsule, kCapsuleHeaderSizeOffset) != kCapsuleHeaderSize)
        return CapsuleVerdict::Malformed;
    uint32_t imageSize = Le32(capsule, kCapsuleImageSizeOffset);
    if (imageSize != kCapsuleImageSize || capsule.size() < imageSize)
        return CapsuleVerdict::Malformed;
    // The flash image lies behind the header and ends with the capsule.
    uint32_t imageOffset =
        capsule[kCapsuleImageOffsetOffset] | uint32_t{capsule[kCapsuleImageOffsetOffset + 1]} << 8;
    if (imageOffset < kCapsuleHeaderSize || uint64_t{imageOffset} + kFlashSize > imageSize) {
        return CapsuleVerdict::Malformed;
    }
    if (std::memcmp(capsule.data() + kCapsuleIntegrityOffset, kIntegrityTag, 4) != 0 ||
        Le32(capsule, kCapsuleIntegrityOffset + 4) != kIntegrityAlgorithmSha256 ||
        Le32(capsule, kCapsuleIntegrityOffset + 8) != kFlashSize) {
        return CapsuleVerdict::NoIntegrity;
    }
    Sha256Digest digest = Sha256::Of(capsule.subspan(imageOffset, kFlashSize));
    if (!std::equal(digest.begin(), digest.end(), capsule.begin() + kCapsuleDigestOffset)) {
        return CapsuleVerdict::DigestMismatch;
    }
    return CapsuleVerdict::Accepted;
}

}  // namespace board
