// Firmware capsules of this board: a UEFI capsule header of 4 KiB followed by the 32 MiB
// flash image. Besides the fields every flashing tool reads (GUID, header size, image size,
// image offset) the header carries the board firmware's integrity block: the SHA-256 digest
// of the flash image, which the firmware's capsule verification recomputes.
#pragma once

#include <array>
#include <cstdint>
#include <span>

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
// Integrity block: tag "IMGD", algorithm (1: SHA-256), length of the image it covers, then
// the 32-byte digest at 0x30.
inline constexpr uint32_t kCapsuleIntegrityOffset = 0x20;
inline constexpr uint32_t kCapsuleDigestOffset = 0x30;
inline constexpr uint32_t kIntegrityAlgorithmSha256 = 1;
inline constexpr char kIntegrityTag[] = "IMGD";
inline constexpr uint32_t kCapsuleFlags = 0x00050000;  // persist across reset, initiate reset

// How the firmware judges a capsule handed to it.
enum class CapsuleVerdict : uint8_t {
    Accepted = 0,
    Malformed = 1,       // GUID, header size, image size or image offset not this board's
    NoIntegrity = 2,     // no integrity block, or an unknown algorithm
    DigestMismatch = 3,  // the image is not the one the digest was made for
};

// `capsule` is the whole file as the firmware received it.
CapsuleVerdict CheckCapsule(std::span<const uint8_t> capsule);

}  // namespace board
