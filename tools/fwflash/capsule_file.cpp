#include "capsule_file.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "byte_order/little_endian.h"
#include "capsule.h"
#include "command.h"

namespace tools {
namespace {

// Capsule header fields the tool reads before handing the file over.
constexpr size_t kCapsuleFieldsLength = 32;
// A capsule may carry a little more than its header counts (a signature appended by a
// packaging tool); a file much larger than that is not a capsule of this board. No capsule
// header is believed beyond 64 MiB.
constexpr uint64_t kCapsuleSizeMargin = 0x10000;
constexpr uint64_t kLargestCapsule = 0x4000000;

}  // namespace

namespace {

// The file opened with its header read, once it passed the checks.
struct OpenedCapsule {
    std::ifstream in;
    uint64_t size = 0;
    std::vector<uint8_t> header;
};

OpenedCapsule OpenCapsule(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error || !fs::exists(status))
        throw UsageError(fmt::format("cannot read capsule {}: no such file", path));
    if (!fs::is_regular_file(status))
        throw UsageError(fmt::format("capsule {} is not a regular file", path));
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw UsageError(fmt::format("cannot read capsule {}", path));
    const uint64_t size = fs::file_size(path, error);
    if (error)
        throw UsageError(fmt::format("cannot read capsule {}", path));
    if (size < kCapsuleFieldsLength)
        throw UsageError(fmt::format("capsule {} is too short for a capsule header", path));
    std::vector<uint8_t> header(kCapsuleFieldsLength);
    in.read(reinterpret_cast<char*>(header.data()), kCapsuleFieldsLength);
    const uint32_t imageSize = le::Get32(header.data() + fwplugin::CapsuleHeader::kImageSizeOffset);
    if (size < imageSize) {
        throw UsageError(fmt::format("capsule {} holds {} bytes, its header says 0x{:X}", path,
                                     size, imageSize));
    }
    if (size > std::min<uint64_t>(imageSize, kLargestCapsule) + kCapsuleSizeMargin) {
        throw UsageError(fmt::format(
            "capsule {} holds {} bytes, more than its header's 0x{:X} and 0x{:X} to spare", path,
            size, imageSize, kCapsuleSizeMargin));
    }
    return {std::move(in), size, std::move(header)};
}

}  // namespace

void CheckCapsuleFile(const std::string& path) {
    OpenCapsule(path);
}

std::vector<uint8_t> ReadCapsule(const std::string& path) {
    OpenedCapsule file = OpenCapsule(path);
    std::vector<uint8_t> bytes(file.size);
    std::copy(file.header.begin(), file.header.end(), bytes.begin());
    file.in.read(reinterpret_cast<char*>(bytes.data() + kCapsuleFieldsLength),
                 static_cast<std::streamsize>(file.size - kCapsuleFieldsLength));
    if (static_cast<uint64_t>(file.in.gcount()) != file.size - kCapsuleFieldsLength)
        throw UsageError(fmt::format("cannot read capsule {}: it changed while read", path));
    return bytes;
}

uint8_t* CapsuleImage(std::vector<uint8_t>& capsule) {
    if (capsule.size() < kCapsuleFieldsLength)
        return nullptr;
    const uint32_t offset = le::Get16(capsule.data() + fwplugin::CapsuleHeader::kImageOffsetOffset);
    if (offset < kCapsuleFieldsLength || uint64_t{offset} + kFlashSize > capsule.size())
        return nullptr;
    return capsule.data() + offset;
}

}  // namespace tools
