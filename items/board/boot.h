// Boot option items of group 0x10.
#pragma once

#include "item.h"

namespace items {

// "Enter Bios Setting": every set asks the firmware to stop in its setup on the next boot by
// setting bit 0 (EFI_OS_INDICATIONS_BOOT_TO_FW_UI) of "OsIndications", keeping its other bits.
// Reading is not supported.
class EnterSetupItem : public Item {
  public:
    using Item::Item;
    void SetItem(ItemStatus& status) override;
};

}  // namespace items
