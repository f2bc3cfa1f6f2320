// The V/F curve of the IA cores, one point at a time: "V/F Point Select" chooses the point
// (0 to 10, mailbox V/F point S + 1 of domain 0), "V/F Point Voltage" reads and sets its
// voltage offset (value 0 = -999 mV), "V/F Point Default" reports the firmware's default
// target voltage and fused ratio of the point through the parameter buffer.
#pragma once

#include <cstdint>

#include "item.h"

namespace items {

inline constexpr ItemId kVfPointSelectId = 0x030600F6;
inline constexpr ItemId kVfPointDefaultId = 0x03060043;
inline constexpr ItemId kVfPointVoltageId = 0x03060042;

inline constexpr uint8_t kVfPointCount = 11;
// "V/F Point Default" writes four words: the core voltage item's id, the target voltage, the
// performance core ratio item's id, the fused ratio.
inline constexpr uint32_t kVfPointDefaultBytes = 16;

class C_VF_POINT_ITEM : public Item {
  public:
    explicit C_VF_POINT_ITEM(const ItemDescriptor& descriptor);
    void GetItem(ItemStatus& status) override;
    void SetItem(ItemStatus& status) override;

  private:
    void GetDefault(ItemStatus& status);

    uint8_t m_selected = 0;
};

// The process-wide point count, as in a fresh process (0 until the select item is built).
void ForgetVfPointCount();

}  // namespace items
