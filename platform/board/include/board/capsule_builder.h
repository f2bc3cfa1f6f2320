// Capsules for this board, as the board vendor's build would make them: a new version of the
// running firmware image with chosen regions rebuilt, wrapped in the capsule header with its
// integrity block; and the broken kinds a flashing tool must refuse or the firmware must.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "board/capsule.h"
#include "board/flash_image.h"

namespace board {

enum class CapsuleDefect : uint8_t {
    None,
    WrongGuid,    // first GUID byte changed
    HeaderSize,   // header size field 0x2000
    ImageSize,    // image size field 0x2000000 (the header not counted)
    ImageOffset,  // image offset field 0x2000 (the image would run past the capsule)
    Integrity,    // one image byte changed after it was signed (a tampered capsule)
    Unsigned,     // a plain SHA-256 of the image instead of the keyed signature
};

struct CapsuleDefectName {
    CapsuleDefect defect;
    std::string_view name;
};
inline constexpr std::array<CapsuleDefectName, 7> kCapsuleDefectNames{{
    {CapsuleDefect::None, "none"},
    {CapsuleDefect::WrongGuid, "guid"},
    {CapsuleDefect::HeaderSize, "header-size"},
    {CapsuleDefect::ImageSize, "image-size"},
    {CapsuleDefect::ImageOffset, "image-offset"},
    {CapsuleDefect::Integrity, "integrity"},
    {CapsuleDefect::Unsigned, "unsigned"},
}};
std::optional<CapsuleDefect> ParseCapsuleDefect(std::string_view name);

// The image byte a tampered capsule changes: inside the used part of "FV_MAIN".
inline constexpr uint32_t kTamperedImageAddress = 0x1400000;

struct CapsuleRequest {
    // Regions (names of the flash layout) that the new version rebuilds.
    std::vector<std::string> changedRegions;
    // Minor version of the new build; empty: the running minor version plus one. The
    // identity record carries it when "FV_BB" (which holds the record) is rebuilt.
    std::string minorVersion;
    // Version of the new build ("MAJOR.MINOR", the parts at most 3 characters); set: the
    // region that holds the identity record is rebuilt too, so the record carries it.
    std::string version;
    // Rebuilt "FV_BACKUP" without a "SICF" record, or with a record running past its area;
    // rebuilt "FV_US_MAIN" with a "BSA_" length running past the region.
    bool sicfRecord = true;
    bool sicfOverrun = false;
    bool bsaOverrun = false;
    CapsuleDefect defect = CapsuleDefect::None;
    // Image offset written by the ImageOffset defect.
    uint16_t badImageOffset = 0x2000;
};

// Signed with `key`. Throws std::invalid_argument for an unknown region name, a version
// that is not MAJOR.MINOR or an image that is not 32 MiB.
std::vector<uint8_t> BuildCapsule(std::span<const uint8_t> running,
                                  const FlashImageSettings& settings, const CapsuleRequest& request,
                                  const CapsuleKey& key);

// The capsule header for `image`, then the image, signed with `key`; a defect is made after
// signing.
std::vector<uint8_t> WrapFlashImage(std::span<const uint8_t> image, const CapsuleKey& key,
                                    CapsuleDefect defect = CapsuleDefect::None,
                                    uint16_t badImageOffset = 0x2000);

}  // namespace board
