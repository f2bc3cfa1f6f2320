// Firmware records published through integer name objects of the DSDT ("ASFH", "ANVM"):
// the record's physical address is the name's value. The lookup keeps every mapping it makes
// (the FADT copy, the DSDT) for its owner, which decides how long they live.
#pragma once

#include <cstdint>
#include <span>

#include "physical_buffer.h"
#include "physical_memory.h"

namespace fwplugin {

struct FirmwareRecordLookup {
    PhysicalBuffer fadtCopy;  // 4096 bytes of allocated memory holding the FADT
    hal::PhysicalMapping dsdtHeader;
    hal::PhysicalMapping dsdt;
    hal::PhysicalMapping record;  // the named record, when found
    bool found = false;
};

// Find the record named `name` (four characters as their 32-bit value, hal::AcpiSignature)
// and map `recordLength` bytes of it. Returns whether it was found; whatever was mapped or
// allocated stays in `lookup` either way.
bool LookUpFirmwareRecord(uint32_t name, uint32_t recordLength, FirmwareRecordLookup* lookup);

// The 32-bit physical address the found record holds at `offset`.
uint32_t RecordAddress(const FirmwareRecordLookup& lookup, uint32_t offset);

// A buffer a firmware record publishes at `recordOffset`, of `size` bytes.
struct RecordBufferSlot {
    PhysicalBuffer* buffer;
    uint32_t recordOffset;
    uint32_t size;
};

// Highest physical address a 32-bit firmware record field or register word can carry. (The
// 32-bit build never gets a higher one: its driver library passes 32-bit addresses.)
inline constexpr uint64_t kRecordFieldLimit = 0xFFFFFFFF;

// Place every buffer at the address the record publishes for it, or allocate it when the
// record was not found, then map them all. Buffers already placed or mapped by an earlier
// attempt are kept. False when an address is 0 or an allocation or mapping fails, or when
// a buffer lies above `addressLimit` (the firmware would receive its address cut short), in
// which case nothing is mapped and no request can be sent.
bool PlaceRecordBuffers(const FirmwareRecordLookup& lookup, std::span<const RecordBufferSlot> slots,
                        uint64_t addressLimit = UINT64_MAX);

// Whether `buffer` of `size` bytes ends at or below `addressLimit`.
bool WithinLimit(uint64_t physical, uint32_t size, uint64_t addressLimit);

// Release everything the lookup holds.
void ReleaseFirmwareRecordLookup(FirmwareRecordLookup* lookup);

}  // namespace fwplugin
