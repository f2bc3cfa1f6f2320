/*
 * Decides whether a firmware capsule is acceptable and computes the signature it must carry. The
 * header fields are checked first, then an HMAC-SHA-256 over the image length, with the digest
 * field counted as zeros, is compared with the stored digest. One CheckCapsule takes the capsule
 * in memory, the other fetches it through a reader in pieces; both share the header and signature
 * checks, so a new rule there applies to both. The key comes from hexadecimal text in a profile.
 */
#include "board/capsule.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "board/guid.h"
#include "board/profile.h"
#include "board/sha256.h"
#include "byte_order/little_endian.h"

namespace board {
namespace {

// Limits in bytes; the profile text has two digits per byte, so 32 to 128 characters.
constexpr size_t kMinKeyBytes = 16;
constexpr size_t kMaxKeyBytes = 64;

}  // namespace

// A profile without the key yields empty text, which fails the length check, so there is no
// fallback to an empty key.
CapsuleKey CapsuleKeyOf(const ProfileNode& section) {
    const std::string text = section.String("capsule_key", "");
    const std::string path = section.Path() + ".capsule_key";
    CapsuleKey key;
    if (text.size() % 2 != 0 || text.size() < 2 * kMinKeyBytes || text.size() > 2 * kMaxKeyBytes)
        throw ProfileError(fmt::format("profile key '{}': 16 to 64 bytes in hexadecimal", path));
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0)
            throw ProfileError(fmt::format("profile key '{}': not hexadecimal", path));
        // The first digit is the high half: "A5" gives 10 << 4 | 5 = 0xA5.
        key.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return key;
}

CapsuleKey ProfileCapsuleKey(const Profile& profile) {
    return CapsuleKeyOf(profile.Root().Child("secure_flash"));
}

CapsuleKey BuiltInCapsuleKey() {
    return ProfileCapsuleKey(Profile::Default());
}

// A signature can't cover itself, so zeros stand in for the digest field and the result is the
// same before and after it is filled in. The capsule must reach at least to the end of that field,
// as the spans are not bounds-checked.
std::array<uint8_t, kCapsuleDigestSize> CapsuleSignature(std::span<const uint8_t> capsule,
                                                         const CapsuleKey& key) {
    HmacSha256 mac(key);
    const uint8_t zeros[kCapsuleDigestSize] = {};
    mac.Update(capsule.first(kCapsuleDigestOffset));
    mac.Update(zeros);
    mac.Update(capsule.subspan(kCapsuleDigestOffset + kCapsuleDigestSize));
    return mac.Finish();
}

namespace {

// The checks of the header fields (the capsule's first bytes, `size` in all): nothing, or
// the verdict. `*imageSize` is the length the signature covers.
std::optional<CapsuleVerdict> HeaderVerdict(std::span<const uint8_t> capsule, uint64_t size,
                                            uint32_t* imageSize) {
    // Must stay first: the reads below rely on a full header being present.
    if (capsule.size() < kCapsuleHeaderSize)
        return CapsuleVerdict::Malformed;
    if (!std::equal(kCapsuleGuid.begin(), kCapsuleGuid.end(), capsule.begin())) {
        return CapsuleVerdict::Malformed;
    }
    if (le::Get32(capsule, kCapsuleHeaderSizeOffset) != kCapsuleHeaderSize)
        return CapsuleVerdict::Malformed;
    *imageSize = le::Get32(capsule, kCapsuleImageSizeOffset);
    // `size` is the length of the whole capsule, while the span may hold just the header. Bytes
    // beyond the image size are tolerated and not signed.
    if (*imageSize != kCapsuleImageSize || size < *imageSize)
        return CapsuleVerdict::Malformed;
    // The flash image lies behind the header and ends with the capsule.
    uint32_t imageOffset = le::Get16(capsule, kCapsuleImageOffsetOffset);
    // The sum is made in 64 bits so that it can't wrap and pass.
    if (imageOffset < kCapsuleHeaderSize || uint64_t{imageOffset} + kFlashSize > *imageSize) {
        return CapsuleVerdict::Malformed;
    }
    // A capsule with a plain SHA-256 digest fails on the algorithm field here and is reported as
    // NoIntegrity, not as a digest mismatch.
    if (std::memcmp(capsule.data() + kCapsuleIntegrityOffset, kIntegrityTag, 4) != 0 ||
        le::Get32(capsule, kCapsuleIntegrityOffset + 4) != kIntegrityAlgorithmHmacSha256 ||
        le::Get32(capsule, kCapsuleIntegrityOffset + 8) != *imageSize) {
        return CapsuleVerdict::NoIntegrity;
    }
    return std::nullopt;
}

CapsuleVerdict SignatureVerdict(const std::array<uint8_t, kCapsuleDigestSize>& signature,
                                std::span<const uint8_t> header) {
    // Every byte is compared, so the time taken tells nothing about where they differ.
    uint8_t difference = 0;
    for (uint32_t i = 0; i < kCapsuleDigestSize; ++i)
        difference |= signature[i] ^ header[kCapsuleDigestOffset + i];
    return difference == 0 ? CapsuleVerdict::Accepted : CapsuleVerdict::DigestMismatch;
}

// Pieces of a capsule the firmware holds elsewhere.
constexpr uint32_t kCapsulePiece = 0x10000;

}  // namespace

CapsuleVerdict CheckCapsule(std::span<const uint8_t> capsule, const CapsuleKey& key) {
    uint32_t imageSize = 0;
    if (auto verdict = HeaderVerdict(capsule, capsule.size(), &imageSize))
        return *verdict;
    return SignatureVerdict(CapsuleSignature(capsule.first(imageSize), key), capsule);
}

CapsuleVerdict CheckCapsule(uint64_t size, const CapsuleReader& read, const CapsuleKey& key) {
    std::array<uint8_t, kCapsuleHeaderSize> header{};
    const auto headerBytes = static_cast<size_t>(std::min<uint64_t>(size, kCapsuleHeaderSize));
    // A capsule shorter than a header is read just as far as it goes, and HeaderVerdict then calls
    // it malformed.
    read(0, std::span<uint8_t>(header).first(headerBytes));
    uint32_t imageSize = 0;
    if (auto verdict =
            HeaderVerdict(std::span<const uint8_t>(header).first(headerBytes), size, &imageSize))
        return *verdict;
    HmacSha256 mac(key);
    std::vector<uint8_t> piece(kCapsulePiece);
    // The last piece may be short: an image of 0x12000 bytes is read as 0x10000 and then 0x2000.
    // Zeroing in the first piece alone works as long as the digest field lies wholly within it.
    for (uint64_t offset = 0; offset < imageSize; offset += kCapsulePiece) {
        const auto n = static_cast<size_t>(std::min<uint64_t>(kCapsulePiece, imageSize - offset));
        read(offset, std::span<uint8_t>(piece).first(n));
        if (offset == 0)  // the signature bytes count as zero
            std::fill_n(piece.begin() + kCapsuleDigestOffset, kCapsuleDigestSize, 0);
        mac.Update(std::span<const uint8_t>(piece).first(n));
    }
    // The stored digest comes from the separate header copy, because the one in the piece buffer
    // was zeroed.
    return SignatureVerdict(mac.Finish(), header);
}

}  // namespace board
