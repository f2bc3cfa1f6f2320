// Byte helpers, the build's payload, and firmware files and sections (UEFI PI, volume 3:
// the FFS file header with its two checksums and state byte, section headers, pad files).
#include <algorithm>
#include <cstring>

#include "flash_image_parts.h"

namespace board::image {
namespace {

// xorshift64* from a seed, with every '$' byte turned into '%'.
class PayloadStream {
  public:
    explicit PayloadStream(uint64_t seed) : state_(seed | 1) {}
    void Fill(std::span<uint8_t> out) {
        constexpr uint64_t kDollars = 0x2424242424242424ull;
        constexpr uint64_t kLow = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
        size_t i = 0;
        while (i < out.size()) {
            state_ ^= state_ >> 12;
            state_ ^= state_ << 25;
            state_ ^= state_ >> 27;
            uint64_t word = state_ * 0x2545F4914F6CDD1Dull;
            uint64_t x = word ^ kDollars;
            if ((x - kLow) & ~x & kHigh) {  // some byte is '$'
                for (int b = 0; b < 8; ++b) {
                    if (((word >> (8 * b)) & 0xFF) == '$')
                        word ^= uint64_t{'$' ^ '%'} << (8 * b);
                }
            }
            size_t n = std::min<size_t>(8, out.size() - i);
            // A whole word as one constant-width store: a 32-bit build makes it without eight
            // 64-bit shifts.
            if (n == 8)
                le::Put64(out.data() + i, word);
            else
                le::Put(out.data() + i, n, word);
            i += n;
        }
    }

  private:
    uint64_t state_;
};

// The file header's state byte on a part that erases to ones: construction, header valid and
// data valid done (each clears its bit).
constexpr uint8_t kFileStateValid = 0xF8;
constexpr uint8_t kFileAttributeChecksum = 0x40;
constexpr uint8_t kFixedFileChecksum = 0xAA;
constexpr uint32_t kFileChecksumAt = 17;
constexpr uint32_t kFileStateAt = 23;

}  // namespace

void PutText(std::span<uint8_t> b, uint64_t at, std::string_view text) {
    std::memcpy(b.data() + at, text.data(), text.size());
}

void PutGuid(std::span<uint8_t> b, uint64_t at, const GuidBytes& guid) {
    std::copy(guid.begin(), guid.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

uint8_t Checksum8(std::span<const uint8_t> bytes) {
    uint8_t sum = 0;
    for (uint8_t v : bytes) sum = static_cast<uint8_t>(sum + v);
    return static_cast<uint8_t>(0x100 - sum);
}

uint64_t Fnv1a(std::string_view text, uint64_t hash) {
    for (char c : text) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 0x100000001B3ull;
    }
    return hash;
}

void FillPayload(std::span<uint8_t> image, uint64_t from, uint64_t to, uint64_t seed) {
    if (to > from)
        PayloadStream(seed).Fill(image.subspan(from, to - from));
}

GuidBytes NamedGuid(std::string_view name) {
    GuidBytes guid{};
    PayloadStream(Fnv1a(name)).Fill(guid);
    guid[7] = static_cast<uint8_t>((guid[7] & 0x0F) | 0x40);  // version 4 (time_hi, little-endian)
    guid[8] = static_cast<uint8_t>((guid[8] & 0x3F) | 0x80);  // variant 1
    return guid;
}

void SealFile(std::span<uint8_t> image, uint32_t at, uint32_t size, const GuidBytes& name,
              uint8_t type, bool checksummed) {
    PutGuid(image, at, name);
    image[at + 16] = 0;
    image[at + kFileChecksumAt] = 0;
    image[at + 18] = type;
    image[at + 19] = checksummed ? kFileAttributeChecksum : 0;
    le::Put24(image, at + 20, size);
    image[at + kFileStateAt] = 0;
    // The header checksum is taken with the file checksum and the state byte as zero.
    image[at + 16] = Checksum8(image.subspan(at, kFileHeaderSize));
    image[at + kFileChecksumAt] =
        checksummed ? Checksum8(image.subspan(at + kFileHeaderSize, size - kFileHeaderSize))
                    : kFixedFileChecksum;
    image[at + kFileStateAt] = kFileStateValid;
}

void PutSectionHeader(std::span<uint8_t> image, uint32_t at, uint32_t size, uint8_t type) {
    le::Put24(image, at, size);
    image[at + 3] = type;
}

void WritePadFile(std::span<uint8_t> image, uint32_t at, uint32_t end) {
    if (end <= at)
        return;
    std::fill(image.begin() + at, image.begin() + end, uint8_t{0xFF});
    SealFile(image, at, end - at, GuidBytes{}, kFilePad, false);
}

}  // namespace board::image
