// Firmware capsules of this board: a UEFI capsule header of 4 KiB followed by the 32 MiB
// flash image. Besides the fields every flashing tool reads (GUID, header size, image size,
// image offset) the header carries the board firmware's signature block.
//
// The signature stands in for the board vendor's: an HMAC-SHA256 over the whole capsule
// (header fields included, the 32 signature bytes counted as zero) with the board's capsule
// key, a setting of the board profile (`secure_flash.capsule_key`) that `boardsim
// make-capsule` signs with. Whoever holds the key can sign; a capsule without the key's
// signature (an unkeyed digest anyone can compute) is refused.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "board/flash_layout.h"

namespace board {

// {4A3CA68B-7723-48FB-803D-578CC1FEC44D}
inline constexpr std::array<uint8_t, 16> kCapsuleGuid{
    0x8B, 0xA6, 0x3C, 0x4A, 0x23, 0x77, 0xFB, 0x48, 0x80, 0x3D, 0x57, 0x8C, 0xC1, 0xFE, 0xC4, 0x4D};
inline constexpr uint32_t kCapsuleHeaderSize = 0x1000;
inline constexpr uint32_t kCapsuleImageSize = kCapsuleHeaderSize + kFlashSize;  // 0x2001000

// Header fields.
inline constexpr uint32_t kCapsuleGuidOffset = 0;
inline constexpr uint32_t kCapsuleHeaderSizeOffset = 16;
inline constexpr uint32_t kCapsuleFlagsOffset = 20;
inline constexpr uint32_t kCapsuleImageSizeOffset = 24;
inline constexpr uint32_t kCapsuleImageOffsetOffset = 28;  // 16-bit
// Signature block: tag "IMGD", algorithm, length covered, then the 32-byte value at 0x30.
// Algorithm 2 is the keyed signature over the whole capsule; algorithm 1 (a plain SHA-256 of
// the image, which anyone can make) is no signature and is refused.
inline constexpr uint32_t kCapsuleIntegrityOffset = 0x20;
inline constexpr uint32_t kCapsuleDigestOffset = 0x30;
inline constexpr uint32_t kCapsuleDigestSize = 32;
inline constexpr uint32_t kIntegrityAlgorithmSha256 = 1;
inline constexpr uint32_t kIntegrityAlgorithmHmacSha256 = 2;
inline constexpr char kIntegrityTag[] = "IMGD";
inline constexpr uint32_t kCapsuleFlags = 0x00050000;  // persist across reset, initiate reset

// The board's capsule signing key (16 to 64 bytes).
using CapsuleKey = std::vector<uint8_t>;

class ProfileNode;
class Profile;

// The key at `capsule_key` of the profile's "secure_flash" section (hexadecimal digits);
// throws ProfileError naming the key when it is not 16 to 64 bytes of hexadecimal.
CapsuleKey CapsuleKeyOf(const ProfileNode& secureFlashSection);
// The key of `profile` (the built-in one by default), for tools and tests without a board.
CapsuleKey ProfileCapsuleKey(const Profile& profile);
CapsuleKey BuiltInCapsuleKey();

// How the firmware judges a capsule handed to it.
enum class CapsuleVerdict : uint8_t {
    Accepted = 0,
    Malformed = 1,       // GUID, header size, image size or image offset not this board's
    NoIntegrity = 2,     // no signature block, or not the keyed signature
    DigestMismatch = 3,  // the signature is not the key's over these bytes
};

// `capsule` is the whole file as the firmware received it.
CapsuleVerdict CheckCapsule(std::span<const uint8_t> capsule, const CapsuleKey& key);
// The same for `size` bytes the firmware keeps out of the process's memory (SMRAM), read a
// piece at a time: `read(offset, out)` fills `out` with the bytes from `offset`.
using CapsuleReader = std::function<void(uint64_t offset, std::span<uint8_t> out)>;
CapsuleVerdict CheckCapsule(uint64_t size, const CapsuleReader& read, const CapsuleKey& key);

// The keyed signature of `capsule` (its signature bytes counted as zero).
std::array<uint8_t, kCapsuleDigestSize> CapsuleSignature(std::span<const uint8_t> capsule,
                                                         const CapsuleKey& key);

}  // namespace board
