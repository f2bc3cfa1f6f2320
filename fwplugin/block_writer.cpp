#include "block_writer.h"

#include "data_exports.h"
#include "flash_layout.h"
#include "le_bytes.h"
#include "physical_memory.h"
#include "spi_controller.h"

namespace fwplugin {
namespace {

// The extended header of a volume sits in a pad file whose 24-byte header precedes it.
constexpr uint32_t kPadFileHeaderSize = 24;

}  // namespace

bool EqualToMapped(const uint8_t* data, const volatile uint8_t* mapped, uint32_t length) {
    uint32_t i = 0;
    // Whole words where both sides allow it: the flash window and buffers are page aligned.
    if (reinterpret_cast<uintptr_t>(mapped) % 4 == 0) {
        for (; i + 4 <= length; i += 4) {
            if (hal::Load32(mapped + i) != GetLe32(data + i))
                return false;
        }
    }
    for (; i < length; ++i) {
        if (hal::Load8(mapped + i) != data[i])
            return false;
    }
    return true;
}

uint32_t VolumeHeaderSkip(const uint8_t* block, uint32_t length) {
    if (length < kFvExtHeaderOffsetOffset + 2 ||
        GetLe32(block + kFvSignatureOffset) != kFvSignature)
        return 0;
    uint32_t skip = GetLe16(block + kFvHeaderLengthOffset);
    const uint32_t extended = GetLe16(block + kFvExtHeaderOffsetOffset);
    if (extended != 0) {
        // An extended header whose size field lies outside the block is not trusted.
        if (extended + kFvExtHeaderSizeOffset + 4 > length)
            return 0;
        skip += GetLe32(block + extended + kFvExtHeaderSizeOffset) + kPadFileHeaderSize;
    }
    // A header that claims the whole block leaves nothing to verify: verify all of it.
    return skip < length ? skip : 0;
}

bool BlockWriter::FlashHolds(uint32_t address, const uint8_t* data, uint32_t length,
                             uint32_t skip) {
    if (address < kUpperHalfOffset) {
        requests_.Read(address, length);
        return EqualToMapped(data + skip, requests_.TransferData() + skip, length - skip);
    }
    return EqualToMapped(data + skip, requests_.Shell().Window() + address + skip, length - skip);
}

void BlockWriter::WriteRange(uint32_t address, const uint8_t* data, uint32_t length,
                             uint32_t requestFlags) {
    if (requests_.Session().ValidateOnly()) {
        KLFX_block_count += BlockCount(length);
        return;
    }
    for (uint32_t offset = 0; offset < length;) {
        const uint32_t n = length - offset < kFlashBlockSize ? length - offset : kFlashBlockSize;
        const uint8_t* block = data + offset;
        // The last block of a range, and a one-block range, are always written.
        const bool precheck = length - offset > kFlashBlockSize;
        const uint32_t skip = offset == 0 ? VolumeHeaderSkip(block, n) : 0;
        uint32_t budget = kBlockRetries;
        for (;;) {
            if (precheck && FlashHolds(address + offset, block, n, 0)) {
                --KLFX_block_count;
                requests_.Report();
                break;
            }
            requests_.Erase(address + offset, n);
            requests_.Write(address + offset, n, block, requestFlags);
            if (FlashHolds(address + offset, block, n, skip) || budget == 0)
                break;
            --budget;
            ++KLFX_block_count;
        }
        offset += n;
    }
}

void BlockWriter::WriteRegion(const uint8_t* image, std::string_view name) {
    const FlashRegion* region = FindRegion(name);
    if (region == nullptr)
        return;
    const uint32_t blocks = BlockCount(region->size);
    if (requests_.Session().ValidateOnly()) {
        KLFX_block_count += blocks;
        return;
    }
    if (!EqualToMapped(image + region->offset, requests_.Shell().Window() + region->offset,
                       region->size)) {
        WriteRange(region->offset, image + region->offset, region->size);
        return;
    }
    // A region that already holds the image is done at once: its blocks are counted off
    // with a report each, and one more report closes it.
    const uint32_t target = KLFX_block_count - blocks;
    while (KLFX_block_count > target) {
        requests_.Report();
        --KLFX_block_count;
    }
    requests_.Report();
}

bool BlockWriter::ExtensionDiffers(const uint8_t* image) {
    const UpdateSession& session = requests_.Session();
    if (session.Has(UpdateFlags::kNeverExtension))
        return false;
    if (session.ValidateOnly())
        return true;
    const PhysicalBuffer& scratch = requests_.Shell().Scratch();
    ControllerRead(requests_.Shell().Controller(), kExtensionOffset, scratch.Linear(),
                   kExtensionSize);
    return !EqualToMapped(image + kExtensionOffset, scratch.Linear(), kExtensionSize);
}

}  // namespace fwplugin
