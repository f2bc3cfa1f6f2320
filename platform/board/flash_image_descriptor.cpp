// The flash descriptor at flash address 0: the map (FLMAP0-2), the component, region and
// master sections, the PCH and processor straps, and the upper map with the VSCC table that
// tells the chipset how to erase and write the part (Intel's descriptor, 100 series and
// later). The region and master sections come from board/flash_descriptor.h, which the SPI
// controller's FREGn and FRAP registers show as well.
#include "board/flash_descriptor.h"

#include "flash_image_parts.h"

namespace board::image {
namespace {

constexpr uint32_t kDescriptorSignatureAt = 0x10;  // behind 16 reserved bytes
constexpr uint32_t kDescriptorSignature = 0x0FF0A55A;

// Section bases, each given in the map in units of 16 bytes.
constexpr uint32_t kComponentSection = 0x30;
constexpr uint32_t kRegionSection = 0x40;
constexpr uint32_t kMasterSection = 0x80;
constexpr uint32_t kPchStraps = 0x100;
constexpr uint32_t kPchStrapCount = 0x58;  // 32-bit straps
constexpr uint32_t kProcessorStraps = 0x300;
constexpr uint32_t kProcessorStrapCount = 3;
constexpr uint32_t kMasterCount = 3;  // host, ME, GbE
// FLMAP2 bits 23:16 on these chipsets: the base of the ICC register initialisation table.
constexpr uint32_t kIccTable = 0x310;

constexpr uint32_t FlashMap0() {
    // FCBA bits 7:0, NC (components - 1) bits 9:8, FRBA bits 23:16.
    return (kComponentSection >> 4) | 0u << 8 | (kRegionSection >> 4) << 16;
}
constexpr uint32_t FlashMap1() {
    // FMBA bits 7:0, NM bits 10:8, FISBA bits 23:16, ISL bits 31:24.
    return (kMasterSection >> 4) | (kMasterCount - 1) << 8 | (kPchStraps >> 4) << 16 |
           kPchStrapCount << 24;
}
constexpr uint32_t FlashMap2() {
    // FMSBA bits 7:0, MSL bits 15:8, ICCRIBA bits 23:16.
    return (kProcessorStraps >> 4) | kProcessorStrapCount << 8 | (kIccTable >> 4) << 16;
}

// FLCOMP: one 32 MiB component (density 1 << (19 + 6)), reads at 17 MHz (the only setting
// of these chipsets), fast read enabled, fast read, write/erase and status reads at 30 MHz.
constexpr uint32_t kComponentDensity32MiB = 6;
constexpr uint32_t kFrequency17MHz = 6;
constexpr uint32_t kFrequency30MHz = 4;
constexpr uint32_t kFlashComponent = kComponentDensity32MiB | kFrequency17MHz << 17 | 1u << 20 |
                                     kFrequency30MHz << 21 | kFrequency30MHz << 24 |
                                     kFrequency30MHz << 27;

// Upper map: FLUMAP1 at 0xEFC gives the VSCC table's base (bits 7:0, units of 16 bytes) and
// length (bits 15:8, 32-bit words). One entry: the JEDEC id the part answers (manufacturer
// 0xEF, memory type 0x40, capacity 0x19: 32 MiB) and its erase and write properties for the
// whole part (4 KiB erase with opcode 0x20, 64-byte write granularity).
constexpr uint32_t kUpperMap = 0xEFC;
constexpr uint32_t kVsccTable = 0xEE0;
constexpr uint32_t kVsccEntryWords = 2;
constexpr uint32_t kPartJedecId = 0x001940EF;
constexpr uint32_t kEraseOpcode = 0x20;
constexpr uint32_t kVsccErase4K = 1;
constexpr uint32_t kVsccWrite64Bytes = 1u << 2;
constexpr uint32_t kVsccHalf = kEraseOpcode << 8 | kVsccWrite64Bytes | kVsccErase4K;
constexpr uint32_t kVscc = kVsccHalf << 16 | kVsccHalf;

}  // namespace

void WriteDescriptor(std::span<uint8_t> image) {
    le::Put32(image, kDescriptorSignatureAt, kDescriptorSignature);
    le::Put32(image, kDescriptorSignatureAt + 4, FlashMap0());
    le::Put32(image, kDescriptorSignatureAt + 8, FlashMap1());
    le::Put32(image, kDescriptorSignatureAt + 12, FlashMap2());

    le::Put32(image, kComponentSection, kFlashComponent);
    le::Put32(image, kComponentSection + 4, 0);  // FLILL: no instruction is forbidden
    le::Put32(image, kComponentSection + 8, 0);

    for (uint32_t n = 0; n < kDescriptorRegionSlots; ++n) {
        le::Put32(image, kRegionSection + 4 * n,
                  n < kFlashDescriptorRegions.size()
                      ? FlashRegionRegister(kFlashDescriptorRegions[n])
                      : kUnusedRegionRegister);
    }

    le::Put32(image, kMasterSection, FlashMasterRegister(kHostAccess));
    le::Put32(image, kMasterSection + 4, FlashMasterRegister(kMeAccess));
    le::Put32(image, kMasterSection + 8, 0);  // GbE: no region of its own

    std::fill_n(image.begin() + kPchStraps, 4 * kPchStrapCount, uint8_t{0});
    std::fill_n(image.begin() + kProcessorStraps, 4 * kProcessorStrapCount, uint8_t{0});

    le::Put32(image, kUpperMap, (kVsccTable >> 4) | kVsccEntryWords << 8);
    le::Put32(image, kVsccTable, kPartJedecId);
    le::Put32(image, kVsccTable + 4, kVscc);
}

}  // namespace board::image
