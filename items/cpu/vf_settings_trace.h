// Trace lines of a V/F settings record, before it is written ("VfItem") or as read
// ("CurrentVfItem"); the offset is printed sign-extended.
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

inline void TraceVfSettings(const VfSettingsTrace& lines, const channels::VfSettings& vf) {
    hal::Trace(lines.mode, vf.VoltageTargetMode);
    hal::Trace(lines.target, vf.VoltageTarget);
    hal::Trace(lines.ratio, vf.MaxOcRatio);
    hal::Trace(lines.offset, int32_t{vf.VoltageOffset});
}

}  // namespace items
