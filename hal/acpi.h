// ACPI table discovery and DSDT name lookup, shared by the item library and the plug-in.
//
// Tables are read through the operating system's firmware-table query when it exists, else
// by walking RSDP -> RSDT -> tables in physical memory. Firmware mailboxes are found as
// integer name objects of the DSDT (AML: NameOp 0x08, four name characters, DWordPrefix 0x0C,
// the 32-bit value).
//
// Process-wide state: the RSDT address once an RSDP scan found it, the 4096-byte FADT copy
// and the PM1a event block port read from it. The callers make one request at a time.
#pragma once

#include <cstdint>

#include "byte_order/little_endian.h"
#include "physical_memory.h"

namespace hal {

// A signature or name as the 32-bit number of its four ASCII characters in memory order.
constexpr uint32_t AcpiSignature(const char (&text)[5]) {
    return le::FourCc(text);
}

inline constexpr uint32_t kSignatureFacp = 0x50434146;  // "FACP", the FADT
inline constexpr uint32_t kSignatureDsdt = 0x54445344;  // "DSDT"
inline constexpr uint32_t kSignatureFacs = 0x53434146;  // "FACS"
// Provider of the firmware-table query for ACPI tables ('ACPI' as a multi-character constant).
inline constexpr uint32_t kFirmwareProviderAcpi = 0x41435049;
static_assert(AcpiSignature("FACP") == kSignatureFacp);
static_assert(AcpiSignature("DSDT") == kSignatureDsdt);

// Common table header and the FADT fields the system reads (byte offsets).
inline constexpr uint32_t kTableHeaderSize = 36;
inline constexpr uint32_t kTableLengthOffset = 4;
inline constexpr uint32_t kFadtFirmwareCtrlOffset = 36;  // FACS address
inline constexpr uint32_t kFadtDsdtOffset = 40;
inline constexpr uint32_t kFadtSmiCmdOffset = 48;  // software-SMI command port
inline constexpr uint32_t kFadtPm1aEventBlockOffset = 56;

// The FADT copy buffer size every caller of ReadAcpiTable passes.
inline constexpr uint32_t kFadtCopySize = 4096;

// Physical address of the first RSDT entry whose table has `signature`, or 0. For "FACP" a
// table that points (offset 40) at a table beginning "DSDT" counts as the FADT even when its
// own signature is damaged.
uint64_t FindAcpiTable(uint32_t signature);

// Copy the table into `buffer` (at most `size` bytes). 1 on success, 0 on failure. The
// firmware-table query counts only when it reports a table of 1 to `size` bytes; otherwise
// the table is read from physical memory.
uint32_t ReadAcpiTable(uint32_t signature, void* buffer, uint32_t size);

// The process-wide FADT copy (kFadtCopySize bytes) that ReadAcpiTable callers of the item
// library fill; its content is whatever the last such read left.
uint8_t* FadtCopy();

// The PM1a event block port (low 16 bits of the FADT field), read once from the FADT copy;
// 0 while the FADT cannot be read (the next call tries again).
uint16_t GetPm1aEventBlock();

// Item-library lookup: the value of the first occurrence of the four characters of `name`
// anywhere in the DSDT (the AML prefix bytes around it are taken on trust). The DSDT is found
// through the FADT and released before returning. A match counts only when its 32-bit value
// lies wholly inside the DSDT. False when the FADT, the DSDT or the name is missing.
bool FindDsdtName(uint32_t name, uint32_t* value);

// Plug-in lookup: the DSDT mappings it makes stay with the caller, who keeps them for as long
// as it needs the firmware records they lead to and releases them with ReleaseDsdtMappings:
//
//     hal::DsdtMappings dsdt;
//     uint32_t record = 0;
//     const uint64_t dsdtPhysical = hal::Load32(fadtCopy + hal::kFadtDsdtOffset);
//     bool found = hal::FindDsdtName(dsdtPhysical, hal::AcpiSignature("ASFH"), &record,
//     &dsdt);
//     ...
//     hal::ReleaseDsdtMappings(dsdt);  // when the service is released
struct DsdtMappings {
    PhysicalMapping header;  // the 36-byte table header
    PhysicalMapping table;   // the whole DSDT (Length bytes)
};

// Look for a name object (NameOp 0x08 followed by the four characters of `name`) in the DSDT
// at `dsdtPhysical` (FADT offset 40 of the caller's FADT copy); the value is the 32-bit
// number after the DWordPrefix byte. A match counts only when that value lies wholly inside
// the DSDT. Whatever was mapped is left in *mappings, found or not.
bool FindDsdtName(uint64_t dsdtPhysical, uint32_t name, uint32_t* value, DsdtMappings* mappings);
void ReleaseDsdtMappings(DsdtMappings& mappings);

// Forget the cached RSDT address and PM1a port, as in a fresh process (tests that build a new
// board per case).
void ForgetAcpiDiscovery();

}  // namespace hal
