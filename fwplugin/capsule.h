// The capsule file: a 4 KiB UEFI capsule header followed by the 32 MiB flash image.
#pragma once

#include <cstdint>

namespace fwplugin {

namespace CapsuleHeader {
inline constexpr uint32_t kGuidOffset = 0;
inline constexpr uint32_t kHeaderSizeOffset = 16;
inline constexpr uint32_t kImageSizeOffset = 24;
inline constexpr uint32_t kImageOffsetOffset = 28;
inline constexpr uint32_t kFieldsLength = 30;
}  // namespace CapsuleHeader

// {4A3CA68B-7723-48FB-803D-578CC1FEC44D}
inline constexpr uint8_t kCapsuleGuid[16] = {0x8B, 0xA6, 0x3C, 0x4A, 0x23, 0x77, 0xFB, 0x48,
                                             0x80, 0x3D, 0x57, 0x8C, 0xC1, 0xFE, 0xC4, 0x4D};
inline constexpr uint32_t kCapsuleHeaderSize = 0x1000;
inline constexpr uint32_t kCapsuleImageSize = 0x2001000;

}  // namespace fwplugin
