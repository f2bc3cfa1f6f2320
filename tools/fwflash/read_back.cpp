#include "read_back.h"

#include <cstring>

#include "flash_layout.h"

namespace tools {

const std::vector<FlashPart>& ReadableParts() {
    // Built on the first call and kept, so the returned reference stays valid for later callers.
    static const std::vector<FlashPart> parts = [] {
        // The image read fills the recovery path and the extension through the controller,
        // and the upper half from the flash window.
        std::vector<FlashPart> out;
        for (const auto& region : fwplugin::FlashLayout) {
            const std::string name(region.name);
            if (name == "FV_BIOS_RECOVERY_PATH") {
                out.push_back({name, region.offset, region.size});
            } else if (name == "FV_MAIN_EXTENDED") {
                out.push_back({name, fwplugin::kExtensionOffset, fwplugin::kExtensionSize});
            } else if (name == "FV_BACKUP") {
                const uint32_t sicfEnd = fwplugin::kSicfAreaOffset + fwplugin::kSicfAreaSize;
                // The pieces before and after "SICF" share one name; only the offset tells them
                // apart.
                out.push_back({name, region.offset, fwplugin::kSicfAreaOffset - region.offset});
                out.push_back({"SICF", fwplugin::kSicfAreaOffset, fwplugin::kSicfAreaSize});
                out.push_back({name, sicfEnd, region.offset + region.size - sicfEnd});
            } else if (region.offset >= fwplugin::kUpperHalfOffset) {
                out.push_back({name, region.offset, region.size});
            }
        }
        return out;
    }();
    return parts;
}

namespace {

ReadBack CompareParts(const uint8_t* intended, const FlashBlockAt& readBack,
                      const std::set<uint32_t>* writtenBlocks) {
    ReadBack result;
    for (const FlashPart& part : ReadableParts()) {
        if (writtenBlocks != nullptr) {
            const auto first = writtenBlocks->lower_bound(part.offset);
            if (first == writtenBlocks->end() || *first >= part.offset + part.size)
                continue;
        }
        ++result.parts;
        PartComparison comparison{&part, 0, std::nullopt};
        for (uint32_t at = part.offset; at < part.offset + part.size;
             at += fwplugin::kFlashBlockSize) {
            ++result.blocks;
            const uint8_t* held = readBack(at);
            if (std::memcmp(intended + at, held, fwplugin::kFlashBlockSize) == 0) {
                ++comparison.equalBlocks;
                continue;
            }
            if (!comparison.firstDifference) {
                uint32_t byte = 0;
                while (intended[at + byte] == held[byte]) ++byte;
                comparison.firstDifference = at + byte;
            }
            if (!result.differingBlock) {
                result.differingBlock = at;
                result.differingPart = part.name;
            }
        }
        result.compared.push_back(comparison);
    }
    return result;
}

// The blocks of an image read of the whole flash.
FlashBlockAt BlocksOf(const uint8_t* image) {
    return [image](uint32_t address) { return image + address; };
}

}  // namespace

ReadBack CompareWrittenParts(const uint8_t* intended, const uint8_t* readBack,
                             const std::set<uint32_t>& writtenBlocks) {
    return CompareParts(intended, BlocksOf(readBack), &writtenBlocks);
}

ReadBack CompareWrittenParts(const uint8_t* intended, const FlashBlockAt& readBack,
                             const std::set<uint32_t>& writtenBlocks) {
    return CompareParts(intended, readBack, &writtenBlocks);
}

ReadBack CompareReadableParts(const uint8_t* intended, const uint8_t* readBack) {
    return CompareParts(intended, BlocksOf(readBack), nullptr);
}

}  // namespace tools
