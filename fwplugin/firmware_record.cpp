#include "firmware_record.h"

#include "acpi.h"
#include "le_bytes.h"

namespace fwplugin {

bool LookUpFirmwareRecord(const char* name, uint32_t recordLength, FirmwareRecordLookup* lookup) {
    // The FADT is read into physical memory of the driver's, as the firmware-table query of
    // older systems cannot serve it.
    if (!AllocateBuffer(&lookup->fadtCopy, hal::kFadtCopySize) || !MapBuffer(&lookup->fadtCopy))
        return false;
    uint8_t* fadt = const_cast<uint8_t*>(lookup->fadtCopy.Linear());
    if (hal::ReadAcpiTable(hal::kSignatureFacp, fadt, hal::kFadtCopySize) == 0)
        return false;
    uint8_t field[4];
    hal::CopyFromMapped(field, lookup->fadtCopy.Linear() + hal::kFadtDsdtOffset, 4);
    const uint64_t dsdt = GetLe32(field);
    hal::DsdtMappings mappings;
    uint32_t value = 0;
    const uint32_t tag = static_cast<uint32_t>(static_cast<uint8_t>(name[0])) |
                         static_cast<uint32_t>(static_cast<uint8_t>(name[1])) << 8 |
                         static_cast<uint32_t>(static_cast<uint8_t>(name[2])) << 16 |
                         static_cast<uint32_t>(static_cast<uint8_t>(name[3])) << 24;
    const bool named = hal::FindDsdtName(dsdt, tag, &value, &mappings);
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

}  // namespace fwplugin
