// Items bound to the chipset and processor setup variables of the firmware: "CpuSetup"
// (processor power management), "PchSetup" (PCH root ports and DMI) and "SaSetup" (system
// agent: DMI and PEG links). Like SetupVariableItem, each fixes the variable and takes the
// field's size and offset.
#pragma once

#include "value_backed.h"

namespace items {

class CpuSetupItem : public FixedVariableItem<kCpuSetupVariable> {
    using FixedVariableItem::FixedVariableItem;
};
class PchSetupItem : public FixedVariableItem<kPchSetupVariable> {
    using FixedVariableItem::FixedVariableItem;
};
class SaSetupItem : public FixedVariableItem<kSaSetupVariable> {
    using FixedVariableItem::FixedVariableItem;
};

}  // namespace items
