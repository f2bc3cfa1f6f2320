// Group 0x0B internal fields of the overclocking settings, AP data and setup variables.
#include "power_fields.h"

#include "families.h"

namespace items {
namespace {

// Adjacent single bytes: a size of 2 on the first would also overwrite the flag at 51.
constexpr ItemDef kTurboProfileFields[] = {
    InternalItem<kTurboProfileField, VariableField{.offset = 50, .size = 1}>(),
    InternalItem<kTurboProfileIsZeroField, VariableField{.offset = 51, .size = 1}>(),
};

// Rows follow item id order, not storage order, and mix two structures. The reference type decides
// which one an offset belongs to: 1216 and 1220 lie in the overclocking settings, 12 to 20 in the
// AP data.
constexpr ItemDef kPowerLimitFields[] = {
    InternalItem<kUserShortLimitField, VariableField{.offset = 1220, .size = 2}>(),
    InternalItem<kCtdpPowerLimit2Field, VariableField{.offset = 14, .size = 2}>(),
    InternalItem<kCpuGenerationField, VariableField{.offset = 16, .size = 1}>(),
    InternalItem<kPerformanceCoresField, VariableField{.offset = 17, .size = 1}>(),
    InternalItem<kEfficientCoresField, VariableField{.offset = 18, .size = 1}>(),
    InternalItem<kUserLongLimitField, VariableField{.offset = 1216, .size = 2}>(),
    InternalItem<kCtdpPowerLimit1Field, VariableField{.offset = 12, .size = 2}>(),
    InternalItem<kPowerSavingModeField, VariableField{.offset = 19, .size = 1}>(),
    InternalItem<kIsRplRefreshField, VariableField{.offset = 20, .size = 1}>(),
};

// One byte in each of two setup variables; the AI optimized preset writes 0 to the first and 1 to
// the second.
constexpr ItemDef kAiOptimizedFields[] = {
    InternalItem<kCpuSetupProfileField, VariableField{.offset = 898, .size = 1}>(),
    InternalItem<kSaSetupProfileField, VariableField{.offset = 630, .size = 1}>(),
};

}  // namespace

// Three separate tables, constant-initialized, so they can be used during the dynamic
// initialization of other objects.
constinit const ItemTable kTurboProfileFieldItems = kTurboProfileFields;
constinit const ItemTable kPowerLimitFieldItems = kPowerLimitFields;
constinit const ItemTable kAiOptimizedFieldItems = kAiOptimizedFields;

}  // namespace items
