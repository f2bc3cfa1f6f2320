// "BCLK Frequency": the base clock in kHz through the overclocking mailbox (command words 0x22
// to read, 0x23 to write). The item is an overclocking-settings field item by kind, but it
// never touches its variable binding: the processor is read and changed at once.
#pragma once

#include "value_backed.h"

namespace items {

inline constexpr ItemId kBaseClockId = 0x03010011;

class C_OCMR_ITEM_BCLK : public OcSettingsItem {
  public:
    C_OCMR_ITEM_BCLK(const ItemDescriptor& descriptor, VariableField field);
    void GetItem(ItemStatus& status) override;
    void SetItem(ItemStatus& status) override;
};

}  // namespace items
