/*
 * Follows physical addresses from the FADT to the DSDT and from a named integer there to a
 * firmware record, then places the buffers which that record publishes. The lookup structure
 * collects the mappings on the way, so its owner must release it after a failed search too. Placed
 * buffers belong to their slots and are not released with it.
 */
#include "firmware_record.h"

#include "acpi.h"

namespace fwplugin {

bool LookUpFirmwareRecord(uint32_t name, uint32_t recordLength, FirmwareRecordLookup* lookup) {
    // The FADT is read into physical memory of the driver's, as the firmware-table query of
    // older systems cannot serve it.
    if (!AllocateBuffer(&lookup->fadtCopy, hal::kFadtCopySize) || !MapBuffer(&lookup->fadtCopy))
        return false;
    uint8_t* fadt = const_cast<uint8_t*>(lookup->fadtCopy.Linear());
    if (hal::ReadAcpiTable(hal::kSignatureFacp, fadt, hal::kFadtCopySize) == 0)
        return false;
    const uint64_t dsdt = hal::Load32(lookup->fadtCopy.Linear() + hal::kFadtDsdtOffset);
    hal::DsdtMappings mappings;
    uint32_t value = 0;
    const bool named = hal::FindDsdtName(dsdt, name, &value, &mappings);
    // Stored before the result is tested, so that a failed search still leaves these mappings for
    // ReleaseFirmwareRecordLookup.
    lookup->dsdtHeader = mappings.header;
    lookup->dsdt = mappings.table;
    if (!named || value == 0)
        return false;
    lookup->record = hal::MapPhysical(value, recordLength);
    lookup->found = static_cast<bool>(lookup->record);
    return lookup->found;
}

void ReleaseFirmwareRecordLookup(FirmwareRecordLookup* lookup) {
    ReleaseBuffer(&lookup->fadtCopy);
    hal::DsdtMappings mappings{lookup->dsdtHeader, lookup->dsdt};
    hal::ReleaseDsdtMappings(mappings);
    hal::UnmapPhysical(lookup->record);
    *lookup = FirmwareRecordLookup{};
}

uint32_t RecordAddress(const FirmwareRecordLookup& lookup, uint32_t offset) {
    return hal::Load32(lookup.record.linear + offset);
}

bool WithinLimit(uint64_t physical, uint32_t size, uint64_t addressLimit) {
    // Subtracts because physical + size could overflow. With limit 0xFFFFFFFF, 0x20000 bytes at
    // 0xFFFE0000 just fit: 0x1FFFF on both sides. The size must not be 0, as size - 1 would wrap.
    return physical <= addressLimit && size - 1 <= addressLimit - physical;
}

bool PlaceRecordBuffers(const FirmwareRecordLookup& lookup, std::span<const RecordBufferSlot> slots,
                        uint64_t addressLimit) {
    for (const RecordBufferSlot& slot : slots) {
        // A nonzero address comes from an earlier attempt; allocating again would overwrite it.
        if (slot.buffer->physical != 0)
            continue;
        if (lookup.found) {
            slot.buffer->physical = RecordAddress(lookup, slot.recordOffset);
            slot.buffer->size = slot.size;
        } else if (!AllocateBuffer(slot.buffer, slot.size)) {
            return false;
        }
        if (slot.buffer->physical == 0)
            return false;
    }
    // Every limit is checked before the mapping loop starts, so one buffer out of range stops the
    // mapping of them all.
    for (const RecordBufferSlot& slot : slots) {
        if (!WithinLimit(slot.buffer->physical, slot.size, addressLimit))
            return false;
    }
    for (const RecordBufferSlot& slot : slots) {
        if (!slot.buffer->mapping && !MapBuffer(slot.buffer))
            return false;
    }
    return true;
}

}  // namespace fwplugin
