// "AVX Offset": the AVX ratio offset, bits 9:5 of the overclocking mailbox's command 0x1A,
// which reads the offset (data 0) and also writes it (the answer with the field replaced).
#pragma once

#include "item.h"

namespace items {

inline constexpr ItemId kAvxOffsetId = 0x03060F0A;

class C_AVX_OFFSET_ITEM : public Item {
  public:
    explicit C_AVX_OFFSET_ITEM(const ItemDescriptor& descriptor);
    void GetItem(ItemStatus& status) override;
    void SetItem(ItemStatus& status) override;
};

}  // namespace items
