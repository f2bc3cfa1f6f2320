#include "oc_fields.h"

#include "families.h"

namespace items {
namespace {

constexpr ItemDef kOcFields[] = {
    // AP data: default ratios of performance cores 0-7 (no 0x0300FF18), core counts, the
    // efficient-core base ratio.
    InternalItem<0x0300FF13, OcApDataItem, VariableField{.offset = 2, .size = 1}>(),
    InternalItem<0x0300FF14, OcApDataItem, VariableField{.offset = 3, .size = 1}>(),
    InternalItem<0x0300FF15, OcApDataItem, VariableField{.offset = 4, .size = 1}>(),
    InternalItem<0x0300FF16, OcApDataItem, VariableField{.offset = 5, .size = 1}>(),
    InternalItem<0x0300FF17, OcApDataItem, VariableField{.offset = 6, .size = 1}>(),
    InternalItem<0x0300FF19, OcApDataItem, VariableField{.offset = 7, .size = 1}>(),
    InternalItem<0x0300FF1A, OcApDataItem, VariableField{.offset = 8, .size = 1}>(),
    InternalItem<0x0300FF1B, OcApDataItem, VariableField{.offset = 9, .size = 1}>(),
    InternalItem<kPerformanceCoreCountField, VariableField{.offset = 0, .size = 1}>(),
    InternalItem<kEfficientCoreCountField, VariableField{.offset = 1, .size = 1}>(),
    InternalItem<0x0300FF22, OcApDataItem, VariableField{.offset = 10, .size = 1}>(),
    InternalItem<kEfficientCoreBaseRatioField, VariableField{.offset = 11, .size = 1}>(),
    // Settings: performance and efficient core ratio setting and ratios 0-7, graphics ratio,
    // core VRM voltage mode, DRAM voltage step mode, overclocking profile fields.
    InternalItem<kPerformanceRatioSettingField, VariableField{.offset = 55, .size = 1}>(),
    InternalItem<0x03FF0002, OcSettingsItem, VariableField{.offset = 56, .size = 1}>(),
    InternalItem<0x03FF0003, OcSettingsItem, VariableField{.offset = 57, .size = 1}>(),
    InternalItem<0x03FF0004, OcSettingsItem, VariableField{.offset = 58, .size = 1}>(),
    InternalItem<0x03FF0005, OcSettingsItem, VariableField{.offset = 59, .size = 1}>(),
    InternalItem<0x03FF0006, OcSettingsItem, VariableField{.offset = 60, .size = 1}>(),
    InternalItem<0x03FF0007, OcSettingsItem, VariableField{.offset = 61, .size = 1}>(),
    InternalItem<0x03FF0008, OcSettingsItem, VariableField{.offset = 62, .size = 1}>(),
    InternalItem<0x03FF0009, OcSettingsItem, VariableField{.offset = 63, .size = 1}>(),
    InternalItem<kEfficientRatioSettingField, VariableField{.offset = 73, .size = 1}>(),
    InternalItem<0x03FF0012, OcSettingsItem, VariableField{.offset = 74, .size = 1}>(),
    InternalItem<0x03FF0013, OcSettingsItem, VariableField{.offset = 75, .size = 1}>(),
    InternalItem<0x03FF0014, OcSettingsItem, VariableField{.offset = 76, .size = 1}>(),
    InternalItem<0x03FF0015, OcSettingsItem, VariableField{.offset = 77, .size = 1}>(),
    InternalItem<0x03FF0016, OcSettingsItem, VariableField{.offset = 78, .size = 1}>(),
    InternalItem<0x03FF0017, OcSettingsItem, VariableField{.offset = 79, .size = 1}>(),
    InternalItem<0x03FF0018, OcSettingsItem, VariableField{.offset = 80, .size = 1}>(),
    InternalItem<0x03FF0019, OcSettingsItem, VariableField{.offset = 81, .size = 1}>(),
    InternalItem<kGraphicsRatioField, VariableField{.offset = 53, .size = 1}>(),
    InternalItem<kCoreVrmVoltageModeField, VariableField{.offset = 365, .size = 1}>(),
    InternalItem<kDramVoltageStepModeField, VariableField{.offset = 445, .size = 1}>(),
    InternalItem<0x03FF0062, OcSettingsItem, VariableField{.offset = 348, .size = 1}>(),
    InternalItem<0x03FF0063, OcSettingsItem, VariableField{.offset = 99, .size = 1}>(),
    InternalItem<0x03FF0064, OcSettingsItem, VariableField{.offset = 97, .size = 1}>(),
    InternalItem<0x03FF0065, OcSettingsItem, VariableField{.offset = 562, .size = 1}>(),
    InternalItem<0x03FF0066, OcSettingsItem, VariableField{.offset = 1224, .size = 1}>(),
    InternalItem<0x03FF0067, OcSettingsItem, VariableField{.offset = 1225, .size = 1}>(),
    InternalItem<0x03FF0068, OcSettingsItem, VariableField{.offset = 1226, .size = 1}>(),
    InternalItem<0x03FF0069, OcSettingsItem, VariableField{.offset = 46, .size = 1}>(),
    InternalItem<0x03FF006A, OcSettingsItem, VariableField{.offset = 45, .size = 1}>(),
    InternalItem<0x03FF006B, OcSettingsItem, VariableField{.offset = 343, .size = 1}>(),
    InternalItem<0x03FF006C, OcSettingsItem, VariableField{.offset = 344, .size = 1}>(),
    InternalItem<0x03FF006D, OcSettingsItem, VariableField{.offset = 1199, .size = 2}>(),
    InternalItem<0x03FF006E, OcSettingsItem, VariableField{.offset = 1201, .size = 2}>(),
    InternalItem<0x03FF006F, OcSettingsItem, VariableField{.offset = 1394, .size = 1}>(),
    InternalItem<0x03FF0070, OcSettingsItem, VariableField{.offset = 1393, .size = 1}>(),
};

}  // namespace

constinit const ItemTable kOcFieldItems = kOcFields;

int32_t ReadField(Item* const* slot) {
    if (*slot == nullptr)
        return 0;
    ItemStatus status{};
    (*slot)->GetItem(status);
    return status.value;
}

}  // namespace items
