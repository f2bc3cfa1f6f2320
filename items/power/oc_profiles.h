// Overclocking and tuning profiles the firmware applies at the next boot, and a value the
// host parks in the library ("System Performance").
#pragma once

#include <cstdint>

#include "item.h"

namespace items {

// "System Performance": an 8-bit value kept in the library; nothing reaches the hardware.
class C_SYSTEM_PERFORMANCE : public Item {
  public:
    using Item::Item;
    void GetItem(ItemStatus& status) override;
    void SetItem(ItemStatus& status) override;

  private:
    uint8_t value = 0;
};

// "Set Turbo Profile": stores the turbo profile number (low 4 bits) and the flag the firmware
// reads as "no turbo profile". The caller's record is passed on to the field items, so its
// value and operation words come back rewritten.
class C_TURBO_PROFILE : public Item {
  public:
    explicit C_TURBO_PROFILE(const ItemDescriptor& descriptor);
    void GetItem(ItemStatus& status) override;
    void SetItem(ItemStatus& status) override;
};

}  // namespace items
