#include "block_writer.h"

#include "byte_order/little_endian.h"
#include "data_exports.h"
#include "flash_layout.h"
#include "physical_memory.h"
#include "spi_controller.h"

namespace fwplugin {
namespace {

// The extended header of a volume sits in a pad file whose 24-byte header precedes it.
constexpr uint32_t kPadFileHeaderSize = 24;
// The extension is compared a piece at a time as the controller reads it.
constexpr uint32_t kExtensionComparePiece = 0x1000;
static_assert(kExtensionSize % kExtensionComparePiece == 0);

}  // namespace

bool EqualToMapped(const uint8_t* data, const volatile uint8_t* mapped, uint32_t length) {
    uint32_t i = 0;
    // Whole words where both sides allow it: the flash window and buffers are page aligned.
    if (reinterpret_cast<uintptr_t>(mapped) % 4 == 0) {
        for (; i + 4 <= length; i += 4) {
            if (hal::Load32(mapped + i) != le::Get32(data + i))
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
        le::Get32(block + kFvSignatureOffset) != kFvSignature)
        return 0;
    uint32_t skip = le::Get16(block + kFvHeaderLengthOffset);
    const uint32_t extended = le::Get16(block + kFvExtHeaderOffsetOffset);
    if (extended != 0) {
        // An extended header whose size field lies outside the block is not trusted.
        if (extended + kFvExtHeaderSizeOffset + 4 > length)
            return 0;
        skip += le::Get32(block + extended + kFvExtHeaderSizeOffset) + kPadFileHeaderSize;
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

FlashOutcome BlockWriter::WriteRange(uint32_t address, const uint8_t* data, uint32_t length,
                                     uint32_t requestFlags) {
    if (requests_.Session().ValidateOnly()) {
        KLFX_block_count += BlockCount(length);
        return std::nullopt;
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
            // The verification decides, whatever status the requests answered: a block that
            // already held the data under a refused request holds it all the same.
            if (FlashHolds(address + offset, block, n, skip))
                break;
            if (budget == 0)
                return FlashFault{FlashFault::Kind::BlockNotWritten, address + offset};
            --budget;
            ++KLFX_block_count;
        }
        offset += n;
    }
    return std::nullopt;
}

FlashOutcome BlockWriter::WriteInPlace(uint32_t address, const uint8_t* data, uint32_t length) {
    if (requests_.Session().ValidateOnly()) {
        ++KLFX_block_count;
        return std::nullopt;
    }
    for (uint32_t budget = kBlockRetries;; --budget) {
        requests_.Write(address, length, data, 0);
        if (FlashHolds(address, data, length, 0))
            return std::nullopt;
        if (budget == 0)
            return FlashFault{FlashFault::Kind::BlockNotWritten, address};
        ++KLFX_block_count;
    }
}

FlashOutcome BlockWriter::WriteRegion(const uint8_t* image, std::string_view name) {
    const FlashRegion* region = FindRegion(name);
    if (region == nullptr)
        return std::nullopt;
    const uint32_t blocks = BlockCount(region->size);
    if (requests_.Session().ValidateOnly()) {
        KLFX_block_count += blocks;
        return std::nullopt;
    }
    if (!EqualToMapped(image + region->offset, requests_.Shell().Window() + region->offset,
                       region->size))
        return WriteRange(region->offset, image + region->offset, region->size);
    // A region that already holds the image is done at once: its blocks are counted off
    // with a report each, and one more report closes it.
    const uint32_t target = KLFX_block_count - blocks;
    while (KLFX_block_count > target) {
        requests_.Report();
        --KLFX_block_count;
    }
    requests_.Report();
    return std::nullopt;
}

FlashOutcome BlockWriter::ExtensionDiffers(const uint8_t* image, bool* differs) {
    const UpdateSession& session = requests_.Session();
    *differs = !session.Has(UpdateFlags::kNeverExtension);
    if (!*differs || session.ValidateOnly())
        return std::nullopt;
    // One pass: each piece is compared as soon as the controller has read it, while it is
    // still in the cache. The whole extension is read all the same.
    const PhysicalBuffer& scratch = requests_.Shell().Scratch();
    bool equal = true;
    for (uint32_t done = 0; done < kExtensionSize; done += kExtensionComparePiece) {
        const FlashOutcome read =
            ControllerRead(requests_.Shell().Controller(), kExtensionOffset + done,
                           scratch.Linear() + done, kExtensionComparePiece);
        if (read)
            return read;
        equal = equal && EqualToMapped(image + kExtensionOffset + done, scratch.Linear() + done,
                                       kExtensionComparePiece);
    }
    *differs = !equal;
    return std::nullopt;
}

}  // namespace fwplugin
