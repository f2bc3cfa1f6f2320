// "CPU Graphics Frequency": the integrated graphics ratio through the overclocking mailbox
// (domain 1), the graphics frequency page and the firmware field for the next boot. Also the
// process-wide integrated-graphics flag that the VRM items read.
#pragma once

#include <cstdint>

#include "item.h"

namespace items {

inline constexpr ItemId kGraphicsRatioId = 0x03010060;

// 1 when the host bridge has the integrated graphics enabled with VGA decode on (0:0.0
// register 0x50 bit 1 clear and register 0x54 bit 4 set), else 0. Set by the graphics ratio
// item's constructor during attach (group 0x03 is built before the VRM items of group 0x0E).
uint8_t IntegratedGraphicsFlag();
// As in a fresh process, for tests that build the items again.
void ForgetIntegratedGraphicsFlag();

class GT_RATIO_ITEM : public Item {
  public:
    explicit GT_RATIO_ITEM(const ItemDescriptor& descriptor);
    void GetItem(ItemStatus& status) override;
    void SetItem(ItemStatus& status) override;
};

}  // namespace items
