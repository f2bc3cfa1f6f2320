// V/F settings requests of the CPU items: a read or write of one domain and point through the
// overclocking mailbox that succeeds only when the transaction and the processor both say so
// (a read-back mismatch leaves the status as it was), with the item's own trace line on
// failure; and the trace lines of a record, before it is written ("VfItem") or as read
// ("CurrentVfItem"), the offset printed sign-extended.
#pragma once

#include "oc_mailbox.h"
#include "trace.h"

namespace items {

struct VfSettingsTrace {
    const char* mode;
    const char* target;
    const char* ratio;
    const char* offset;
};

inline constexpr VfSettingsTrace kVfSettingsToWrite{
    "VfItem.VfSettings.VoltageTargetMode  = 0x%X\n", "VfItem.VfSettings.VoltageTarget  = 0x%X\n",
    "VfItem.VfSettings.MaxOcRatio  = 0x%X\n", "VfItem.VfSettings.VoltageOffset  = 0x%X\n"};
inline constexpr VfSettingsTrace kVfSettingsRead{
    "CurrentVfItem.VfSettings.VoltageTargetMode  = 0x%X\n",
    "CurrentVfItem.VfSettings.VoltageTarget  = 0x%X\n",
    "CurrentVfItem.VfSettings.MaxOcRatio  = 0x%X\n",
    "CurrentVfItem.VfSettings.VoltageOffset  = 0x%X\n"};

// Read the settings of `domain`, point `point`, into a zeroed `vf`. On failure trace
// `errorFormat` (if any) with the status and return false.
inline bool ReadVfSettings(uint8_t domain, uint8_t point, channels::VfSettings* vf,
                           const char* errorFormat) {
    *vf = channels::VfSettings{};
    vf->Domain = domain;
    vf->VfPoint = point;
    uint32_t status = 0;
    const uint32_t code = channels::GetVfSettings(vf, &status);
    if (channels::OcSucceeded(code, status))
        return true;
    if (errorFormat)
        hal::Trace(errorFormat, status);
    return false;
}

inline bool WriteVfSettings(const channels::VfSettings& vf, const char* errorFormat) {
    uint32_t status = 0;
    const uint32_t code = channels::SetVfSettings(vf, &status);
    if (channels::OcSucceeded(code, status))
        return true;
    if (errorFormat)
        hal::Trace(errorFormat, status);
    return false;
}

inline void TraceVfSettings(const VfSettingsTrace& lines, const channels::VfSettings& vf) {
    hal::Trace(lines.mode, vf.VoltageTargetMode);
    hal::Trace(lines.target, vf.VoltageTarget);
    hal::Trace(lines.ratio, vf.MaxOcRatio);
    hal::Trace(lines.offset, int32_t{vf.VoltageOffset});
}

}  // namespace items
