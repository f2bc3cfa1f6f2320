#include "ai_setup_fields.h"

#include "families.h"

namespace items {
namespace {

constexpr ItemDef kAiSetupFields[] = {
    // Default target voltages (mV) of V/F points 0-10, then fused ratios of points 0-9 and one
    // field the items do not read.
    InternalItem<0x03FF00A0, AiSetupItem, VariableField{.offset = 39, .size = 2}>(),
    InternalItem<0x03FF00A1, AiSetupItem, VariableField{.offset = 41, .size = 2}>(),
    InternalItem<0x03FF00A2, AiSetupItem, VariableField{.offset = 43, .size = 2}>(),
    InternalItem<0x03FF00A3, AiSetupItem, VariableField{.offset = 45, .size = 2}>(),
    InternalItem<0x03FF00A4, AiSetupItem, VariableField{.offset = 47, .size = 2}>(),
    InternalItem<0x03FF00A5, AiSetupItem, VariableField{.offset = 49, .size = 2}>(),
    InternalItem<0x03FF00A6, AiSetupItem, VariableField{.offset = 51, .size = 2}>(),
    InternalItem<0x03FF00A7, AiSetupItem, VariableField{.offset = 53, .size = 2}>(),
    InternalItem<0x03FF00A8, AiSetupItem, VariableField{.offset = 55, .size = 2}>(),
    InternalItem<0x03FF00A9, AiSetupItem, VariableField{.offset = 57, .size = 2}>(),
    InternalItem<kVfPointLastTargetField, VariableField{.offset = 59, .size = 2}>(),
    InternalItem<0x03FF00C0, AiSetupItem, VariableField{.offset = 61, .size = 2}>(),
    InternalItem<0x03FF00C1, AiSetupItem, VariableField{.offset = 63, .size = 2}>(),
    InternalItem<0x03FF00C2, AiSetupItem, VariableField{.offset = 65, .size = 2}>(),
    InternalItem<0x03FF00C3, AiSetupItem, VariableField{.offset = 67, .size = 2}>(),
    InternalItem<0x03FF00C4, AiSetupItem, VariableField{.offset = 69, .size = 2}>(),
    InternalItem<0x03FF00C5, AiSetupItem, VariableField{.offset = 71, .size = 2}>(),
    InternalItem<0x03FF00C6, AiSetupItem, VariableField{.offset = 73, .size = 2}>(),
    InternalItem<0x03FF00C7, AiSetupItem, VariableField{.offset = 75, .size = 2}>(),
    InternalItem<0x03FF00C8, AiSetupItem, VariableField{.offset = 77, .size = 2}>(),
    InternalItem<0x03FF00C9, AiSetupItem, VariableField{.offset = 79, .size = 2}>(),
    InternalItem<0x03FF00CA, AiSetupItem, VariableField{.offset = 81, .size = 2}>(),
};

}  // namespace

constinit const ItemTable kAiSetupFieldItems = kAiSetupFields;

}  // namespace items
