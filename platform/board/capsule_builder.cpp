/*
 * Makes update capsules for the simulated firmware, sound ones or ones with a chosen defect.
 * BuildCapsule copies the running flash image, rewrites the requested regions with the new build's
 * settings and hands the result to WrapFlashImage. That adds the header, signs the whole and then
 * applies the defect, so each defect leads CheckCapsule to a particular refusal.
 */
#include "board/capsule_builder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "board/sha256.h"
#include "byte_order/little_endian.h"

namespace board {
namespace {

// "9" becomes "10". Text that doesn't start with a number, or whose number is too large, makes
// stoul throw and gets a letter appended instead: "F" becomes "Fa".
std::string NextMinor(const std::string& minor) {
    try {
        return std::to_string(std::stoul(minor) + 1);
    } catch (const std::exception&) {
        return minor + "a";
    }
}

}  // namespace

std::optional<CapsuleDefect> ParseCapsuleDefect(std::string_view name) {
    for (const auto& entry : kCapsuleDefectNames) {
        if (entry.name == name)
            return entry.defect;
    }
    return std::nullopt;
}

std::vector<uint8_t> WrapFlashImage(std::span<const uint8_t> image, const CapsuleKey& key,
                                    CapsuleDefect defect, uint16_t badImageOffset) {
    if (image.size() != kFlashSize)
        throw std::invalid_argument("a flash image has 32 MiB");
    std::vector<uint8_t> capsule(kCapsuleImageSize, 0);
    std::copy(kCapsuleGuid.begin(), kCapsuleGuid.end(), capsule.begin());
    le::Put32(capsule, kCapsuleHeaderSizeOffset, kCapsuleHeaderSize);
    le::Put32(capsule, kCapsuleFlagsOffset, kCapsuleFlags);
    le::Put32(capsule, kCapsuleImageSizeOffset, kCapsuleImageSize);
    // Low byte first, as HeaderVerdict reads this 16-bit field back.
    capsule[kCapsuleImageOffsetOffset] = static_cast<uint8_t>(kCapsuleHeaderSize);
    capsule[kCapsuleImageOffsetOffset + 1] = static_cast<uint8_t>(kCapsuleHeaderSize >> 8);
    std::memcpy(capsule.data() + kCapsuleIntegrityOffset, kIntegrityTag, 4);
    le::Put32(capsule, kCapsuleIntegrityOffset + 4, kIntegrityAlgorithmHmacSha256);
    le::Put32(capsule, kCapsuleIntegrityOffset + 8, kCapsuleImageSize);
    std::copy(image.begin(), image.end(), capsule.begin() + kCapsuleHeaderSize);
    // Signed after all header fields and the image are in place, since the signature covers them;
    // a field set later would invalidate it.
    const auto signature = CapsuleSignature(capsule, key);
    std::copy(signature.begin(), signature.end(), capsule.begin() + kCapsuleDigestOffset);

    // Defects are applied after signing and the capsule is not signed again. Moving this above the
    // signature would give the Integrity case a valid capsule.
    switch (defect) {
        case CapsuleDefect::None:
            break;
        case CapsuleDefect::WrongGuid:
            capsule[kCapsuleGuidOffset] ^= 0xFF;
            break;
        case CapsuleDefect::HeaderSize:
            le::Put32(capsule, kCapsuleHeaderSizeOffset, 0x2000);
            break;
        case CapsuleDefect::ImageSize:
            // The flash size lacks the header, so it differs from the one image size HeaderVerdict
            // accepts.
            le::Put32(capsule, kCapsuleImageSizeOffset, kFlashSize);
            break;
        case CapsuleDefect::ImageOffset:
            // An offset inside the header, or one that leaves too little room for the flash image,
            // is refused as malformed. Any other changed offset passes that check and fails on the
            // signature, which covers the header.
            capsule[kCapsuleImageOffsetOffset] = static_cast<uint8_t>(badImageOffset);
            capsule[kCapsuleImageOffsetOffset + 1] = static_cast<uint8_t>(badImageOffset >> 8);
            break;
        case CapsuleDefect::Integrity:
            // One flipped bit in the image leaves the header valid, so the refusal comes from the
            // digest comparison.
            capsule[kCapsuleHeaderSize + kTamperedImageAddress] ^= 0x01;
            break;
        case CapsuleDefect::Unsigned: {
            // What anyone can make without the key: the image's digest, unkeyed.
            le::Put32(capsule, kCapsuleIntegrityOffset + 4, kIntegrityAlgorithmSha256);
            // Here the length is that of the bare image, matching what the unkeyed digest below
            // covers.
            le::Put32(capsule, kCapsuleIntegrityOffset + 8, kFlashSize);
            const Sha256Digest digest = Sha256::Of(image);
            std::copy(digest.begin(), digest.end(), capsule.begin() + kCapsuleDigestOffset);
            break;
        }
    }
    return capsule;
}

// Regions that are not rewritten keep the running image's bytes. With no changed regions and no
// version given, the running image is wrapped as it is, and the raised minor version appears
// nowhere in it. Throws on a wrong image size, a malformed version or an unknown region.
std::vector<uint8_t> BuildCapsule(std::span<const uint8_t> running,
                                  const FlashImageSettings& settings, const CapsuleRequest& request,
                                  const CapsuleKey& key) {
    if (running.size() != kFlashSize)
        throw std::invalid_argument("a flash image has 32 MiB");
    std::vector<uint8_t> image(running.begin(), running.end());
    // The new build: this board's identity, the usual layout, intact volumes.
    FlashImageSettings build = settings;
    build.minorVersion =
        request.minorVersion.empty() ? NextMinor(settings.minorVersion) : request.minorVersion;
    build.anchorAddress = kDefaultAnchorAddress;
    build.recordAddress.reset();
    build.brokenVolumes.clear();
    std::vector<std::string> rebuilt = request.changedRegions;
    if (!request.version.empty()) {
        // "12.34" splits into major "12" and minor "34". A missing dot, an empty half such as "1."
        // or a half of four characters is refused.
        const size_t dot = request.version.find('.');
        if (dot == std::string::npos || dot == 0 || dot + 1 == request.version.size() || dot > 3 ||
            request.version.size() - dot - 1 > 3)
            throw std::invalid_argument("a version is MAJOR.MINOR, at most 3 characters each");
        build.majorVersion = request.version.substr(0, dot);
        build.minorVersion = request.version.substr(dot + 1);
        // The identity record lives in the file behind the anchor.
        for (const auto& region : kFlashLayout) {
            // With unsigned operands one comparison tests both ends: for a region at 0x2000, an
            // anchor at 0x1500 wraps to a huge value and fails. The search keeps a region the
            // request already names from being written twice.
            if (*build.anchorAddress - region.offset < region.size &&
                std::find(rebuilt.begin(), rebuilt.end(), region.name) == rebuilt.end())
                rebuilt.emplace_back(region.name);
        }
    }
    build.sicfRecord = request.sicfRecord;
    build.sicfOverrun = request.sicfOverrun;
    build.bsaOverrun = request.bsaOverrun;
    for (const auto& name : rebuilt) {
        auto region = FindFlashRegion(name);
        if (!region)
            throw std::invalid_argument("no flash region " + name);
        // Has to come after the version and record settings above, because the region is generated
        // from them.
        WriteRegion(image, *region, build, build.Version());
    }
    return WrapFlashImage(image, key, request.defect, request.badImageOffset);
}

}  // namespace board
