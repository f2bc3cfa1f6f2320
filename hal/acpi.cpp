#include "acpi.h"

#include "byte_range.h"
#include "os/os.h"

namespace hal {
namespace {

// The RSDP lies on the BIOS read-only area below 1 MiB.
constexpr uint64_t kRsdpScanBase = 0xE0000;
constexpr uint32_t kRsdpScanLength = 0x20000;
constexpr char16_t kRsdpSignature[] = u"RSD PTR";  // the trailing blank is not compared
constexpr uint32_t kRsdpRsdtAddressOffset = 16;
constexpr uint32_t kRsdpV1Size = 20;

// RSDT: the header and up to 256 32-bit entries.
constexpr uint32_t kRsdtMappingLength = 0x424;
constexpr uint32_t kRsdtMaxEntries = 256;
constexpr uint32_t kRsdtEntrySize = 4;

// FADT fields read by the DSDT lookup: up to SMI_CMD and the reserved bytes after it.
constexpr uint32_t kFadtMappingLength = 127;
// A table header plus the FIRMWARE_CTRL and DSDT fields of a FADT.
constexpr uint32_t kFadtPrefixLength = kFadtDsdtOffset + 4;
constexpr uint32_t kDsdtHeaderMappingLength = 44;

// AML integer name object: NameOp, NameSeg (4 characters), DWordPrefix, DWord.
constexpr uint8_t kAmlNameOp = 0x08;
constexpr uint32_t kNameSegLength = 4;
constexpr uint32_t kNameValueOffset = kNameSegLength + 1;  // from the first name character
constexpr uint32_t kNameObjectLength = 1 + kNameSegLength + 1 + 4;

constexpr char kKernel32[] = "kernel32.dll";
constexpr char kFirmwareTableQuery[] = "GetSystemFirmwareTable";

uint64_t g_rsdtAddress = 0;
uint8_t g_fadtCopy[kFadtCopySize];
uint16_t g_pm1aEventBlock = 0;

bool SignatureIs(const volatile uint8_t* table, uint32_t signature) {
    return Load32(table) == signature;
}

// Scan the BIOS area for the RSDP and cache the RSDT address it names.
bool FindRsdt() {
    PhysicalMapping area = MapPhysical(kRsdpScanBase, kRsdpScanLength);
    if (!area)
        return false;
    // Only an RSDP whose RsdtAddress field lies inside the scanned area counts.
    int32_t at = SearchBytes(area.linear, kRsdpScanLength - (kRsdpV1Size - 7), kRsdpSignature);
    if (at >= 0)
        g_rsdtAddress = Load32(area.linear + at + kRsdpRsdtAddressOffset);
    UnmapPhysical(area);
    return at >= 0 && g_rsdtAddress != 0;
}

uint32_t RsdtEntryCount(const volatile uint8_t* rsdt) {
    const uint32_t length = Load32(rsdt + kTableLengthOffset);
    if (length < kTableHeaderSize)
        return 0;
    const uint32_t count = (length - kTableHeaderSize) / kRsdtEntrySize;
    return count < kRsdtMaxEntries ? count : kRsdtMaxEntries;
}

uint32_t RsdtEntry(const volatile uint8_t* rsdt, uint32_t i) {
    return Load32(rsdt + kTableHeaderSize + kRsdtEntrySize * i);
}

// First entry whose own signature matches; stops with 0 at an entry that cannot be mapped.
uint64_t FindBySignature(const volatile uint8_t* rsdt, uint32_t count, uint32_t signature) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t entry = RsdtEntry(rsdt, i);
        PhysicalMapping header = MapPhysical(entry, kTableHeaderSize);
        if (!header)
            return 0;
        const bool match = SignatureIs(header.linear, signature);
        UnmapPhysical(header);
        if (match)
            return entry;
    }
    return 0;
}

// The FADT by what it points at: the first entry whose DSDT field leads to a "DSDT" table.
uint64_t FindByDsdtPointer(const volatile uint8_t* rsdt, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t entry = RsdtEntry(rsdt, i);
        PhysicalMapping table = MapPhysical(entry, kFadtPrefixLength);
        if (!table)
            return 0;
        PhysicalMapping pointed =
            MapPhysical(Load32(table.linear + kFadtDsdtOffset), kTableHeaderSize);
        const bool isFadt = pointed && SignatureIs(pointed.linear, kSignatureDsdt);
        UnmapPhysical(pointed);
        UnmapPhysical(table);
        if (isFadt)
            return entry;
    }
    return 0;
}

// The older-system path: find the table and copy it out of physical memory.
uint32_t ReadTableFromMemory(uint32_t signature, void* buffer, uint32_t size) {
    const uint64_t physical = FindAcpiTable(signature);
    if (physical == 0)
        return 0;
    PhysicalMapping table = MapPhysical(physical, size);
    if (!table)
        return 0;
    const uint32_t length = Load32(table.linear + kTableLengthOffset);
    CopyBytes(static_cast<volatile uint8_t*>(buffer), table.linear, length < size ? length : size);
    UnmapPhysical(table);
    return 1;
}

// The name characters as a search pattern (one UTF-16 unit per byte).
struct NamePattern {
    char16_t text[kNameSegLength + 1];
};

NamePattern PatternOf(uint32_t name) {
    NamePattern p{};
    for (uint32_t i = 0; i < kNameSegLength; ++i)
        p.text[i] = static_cast<char16_t>(name >> (8 * i) & 0xFF);
    return p;
}

}  // namespace

uint64_t FindAcpiTable(uint32_t signature) {
    if (g_rsdtAddress == 0 && !FindRsdt())
        return 0;
    PhysicalMapping rsdt = MapPhysical(g_rsdtAddress, kRsdtMappingLength);
    if (!rsdt)
        return 0;
    const uint32_t count = RsdtEntryCount(rsdt.linear);
    uint64_t found = FindBySignature(rsdt.linear, count, signature);
    if (found == 0 && signature == kSignatureFacp)
        found = FindByDsdtPointer(rsdt.linear, count);
    UnmapPhysical(rsdt);
    return found;
}

uint32_t ReadAcpiTable(uint32_t signature, void* buffer, uint32_t size) {
    void* kernel32 = os::LoadLibrary(kKernel32);
    if (kernel32 == nullptr)
        return 0;
    auto query =
        reinterpret_cast<os::FirmwareTableQuery>(os::GetProcAddress(kernel32, kFirmwareTableQuery));
    if (query != nullptr) {
        // The query answers the table's size; it copied the table only when that fits.
        const uint32_t answered = query(kFirmwareProviderAcpi, signature, buffer, size);
        if (answered >= 1 && answered <= size)
            return 1;
    }
    return ReadTableFromMemory(signature, buffer, size);
}

uint8_t* FadtCopy() {
    return g_fadtCopy;
}

uint16_t GetPm1aEventBlock() {
    if (g_pm1aEventBlock == 0 && ReadAcpiTable(kSignatureFacp, g_fadtCopy, kFadtCopySize)) {
        g_pm1aEventBlock = static_cast<uint16_t>(Load32(g_fadtCopy + kFadtPm1aEventBlockOffset));
    }
    return g_pm1aEventBlock;
}

bool FindDsdtName(uint32_t name, uint32_t* value) {
    const uint64_t fadtPhysical = FindAcpiTable(kSignatureFacp);
    if (fadtPhysical == 0)
        return false;
    PhysicalMapping fadt = MapPhysical(fadtPhysical, kFadtMappingLength);
    if (!fadt)
        return false;
    const uint32_t dsdtPhysical = Load32(fadt.linear + kFadtDsdtOffset);
    UnmapPhysical(fadt);

    PhysicalMapping header = MapPhysical(dsdtPhysical, kDsdtHeaderMappingLength);
    if (!header)
        return false;
    const uint32_t length = Load32(header.linear + kTableLengthOffset);
    UnmapPhysical(header);
    PhysicalMapping dsdt = MapPhysical(dsdtPhysical, length);
    if (!dsdt)
        return false;
    // Searching only where the four value bytes still fit keeps the read inside the table.
    const uint32_t span = kNameValueOffset + 4;
    const NamePattern pattern = PatternOf(name);
    const int32_t at =
        length >= span ? SearchBytes(dsdt.linear, length - (span - kNameSegLength), pattern.text)
                       : -1;
    if (at >= 0)
        *value = Load32(dsdt.linear + at + kNameValueOffset);
    UnmapPhysical(dsdt);
    return at >= 0;
}

bool FindDsdtName(uint64_t dsdtPhysical, uint32_t name, uint32_t* value, DsdtMappings* mappings) {
    mappings->header = MapPhysical(dsdtPhysical, kTableHeaderSize);
    if (!mappings->header)
        return false;
    const uint32_t length = Load32(mappings->header.linear + kTableLengthOffset);
    mappings->table = MapPhysical(dsdtPhysical, length);
    if (!mappings->table)
        return false;
    const volatile uint8_t* aml = mappings->table.linear;
    // i + kNameObjectLength <= length: the whole object, value included, lies in the table.
    for (uint32_t i = 0; length >= kNameObjectLength && i <= length - kNameObjectLength; ++i) {
        if (Load8(aml + i) != kAmlNameOp)
            continue;
        bool same = true;
        for (uint32_t c = 0; c < kNameSegLength && same; ++c)
            same = Load8(aml + i + 1 + c) == (name >> (8 * c) & 0xFF);
        if (!same)
            continue;
        *value = Load32(aml + i + 1 + kNameValueOffset);
        return true;
    }
    return false;
}

void ReleaseDsdtMappings(DsdtMappings& mappings) {
    UnmapPhysical(mappings.table);
    UnmapPhysical(mappings.header);
}

void ForgetAcpiDiscovery() {
    g_rsdtAddress = 0;
    g_pm1aEventBlock = 0;
}

}  // namespace hal
