// Firmware records published through integer name objects of the DSDT ("ASFH", "ANVM"):
// the record's physical address is the name's value. The lookup keeps every mapping it makes
// (the FADT copy, the DSDT) for its owner, which decides how long they live.
#pragma once

#include <cstdint>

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

// Find the record named `name` (four characters) and map `recordLength` bytes of it. Returns
// whether it was found; whatever was mapped or allocated stays in `lookup` either way.
bool LookUpFirmwareRecord(const char* name, uint32_t recordLength, FirmwareRecordLookup* lookup);

// Release everything the lookup holds.
void ReleaseFirmwareRecordLookup(FirmwareRecordLookup* lookup);

}  // namespace fwplugin
