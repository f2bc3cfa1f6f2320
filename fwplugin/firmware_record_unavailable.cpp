// Until ACPI discovery is part of the hardware-access core, no firmware record is found and
// the plug-in allocates every buffer itself.
#include "firmware_record.h"

namespace fwplugin {

bool LookUpFirmwareRecord(const char*, uint32_t, FirmwareRecordLookup*) {
    return false;
}

void ReleaseFirmwareRecordLookup(FirmwareRecordLookup* lookup) {
    ReleaseBuffer(&lookup->fadtCopy);
    *lookup = FirmwareRecordLookup{};
}

}  // namespace fwplugin
