// VRM options of the board's voltage regulators (CPU, CPU graphics and CPU input rails),
// programmed by the embedded controller EC1 through a window in its bank 4: select the rail
// and the function, then read or write the function's setting bytes and ask the controller to
// apply them.
#pragma once

#include <cstdint>

#include "value_backed.h"

namespace items {

// EC1 bank 4 base register of the setting bytes; the same for every item of the group.
inline constexpr uint8_t kVrmEcOffset = 0x2A;

class VrmEcItem : public FirmwareVariableItem {
  public:
    VrmEcItem(const ItemDescriptor& descriptor, VariableField field, uint8_t ecOffset);

    void GetItem(ItemStatus& status) override;
    void SetItem(ItemStatus& status) override;

  private:
    uint8_t ecOffset;
    uint8_t m_FrequencyMode = 0;  // "CPU VRM Switching Frequency" only
};

}  // namespace items
