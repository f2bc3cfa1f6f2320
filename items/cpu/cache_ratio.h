// "CPU Cache Ratio": the ring ratio, written to both limits of MSR 0x620 and to the
// overclocking mailbox's maximum ratio of the cache domain (2).
#pragma once

#include "item.h"

namespace items {

inline constexpr ItemId kCacheRatioId = 0x030600FD;

class C_RING_RATIO_ITEM : public Item {
  public:
    explicit C_RING_RATIO_ITEM(const ItemDescriptor& descriptor);
    void GetItem(ItemStatus& status) override;
    void SetItem(ItemStatus& status) override;
};

}  // namespace items
