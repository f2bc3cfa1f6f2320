// The internal field items of the maker's AI tuning store "KELTAiSetup": the firmware's default
// target voltage and fused ratio of each V/F point, two bytes each.
#pragma once

#include "firmware_variables.h"
#include "oc_fields.h"
#include "value_backed.h"

namespace items {

class AiSetupItem : public FixedVariableItem<kAiSetupVariable> {
    using FixedVariableItem::FixedVariableItem;
};

inline constexpr std::size_t kVfPointFields = 10;  // points 0-9; point 10 has a target field only

inline constexpr auto kVfPointTargetFields =
    SlotsOf<0x03FF00A0, 0x03FF00A1, 0x03FF00A2, 0x03FF00A3, 0x03FF00A4, 0x03FF00A5, 0x03FF00A6,
            0x03FF00A7, 0x03FF00A8, 0x03FF00A9>();
inline constexpr ItemRef<AiSetupItem, 0x03FF00AA> kVfPointLastTargetField;
inline constexpr auto kVfPointRatioFields =
    SlotsOf<0x03FF00C0, 0x03FF00C1, 0x03FF00C2, 0x03FF00C3, 0x03FF00C4, 0x03FF00C5, 0x03FF00C6,
            0x03FF00C7, 0x03FF00C8, 0x03FF00C9>();

}  // namespace items
