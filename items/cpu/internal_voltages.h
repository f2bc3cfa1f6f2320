// The processor's internal voltages of four mailbox domains: "Global Core SVID Voltage" (IA
// cores), "CPU System Agent Voltage", "CPU L2 Voltage" and "Cache SVID Voltage". Each
// exchanges a sub-item list with the host through the status record's parameter buffer: the
// offset, the target and the target mode of the domain's V/F point 0.
#pragma once

#include <cstdint>

#include "item.h"

namespace items {

inline constexpr ItemId kCoreVoltageId = 0x030D0012;
inline constexpr ItemId kSystemAgentVoltageId = 0x030D0022;
inline constexpr ItemId kL2VoltageId = 0x030D0026;
inline constexpr ItemId kCacheVoltageId = 0x030D0028;

// One sub-item: seven signed words as the host reads them.
struct VoltageSubItem {
    int32_t index;
    int32_t value;
    int32_t flags;
    int32_t defaultValue;
    int32_t minimum;
    int32_t step;
    int32_t count;
};

inline constexpr int32_t kSubItemOffset = 0;
inline constexpr int32_t kSubItemTarget = 1;
inline constexpr int32_t kSubItemMode = 2;
inline constexpr uint32_t kSubItemListEnd = 0xFFFFFFFF;

// Three sub-items and the end marker: 22 words, 88 bytes.
struct VoltageSubItemList {
    VoltageSubItem items[3];
    uint32_t end;
};
static_assert(sizeof(VoltageSubItemList) == 88);

// What a set reads from the buffer: (sub-item index, value) pairs ended by index 0xFFFFFFFF.
struct VoltageSubItemPair {
    uint32_t index;
    int32_t value;
};

class C_GROUP3_CPU_INTERNAL_VOLTAGE : public Item {
  public:
    explicit C_GROUP3_CPU_INTERNAL_VOLTAGE(const ItemDescriptor& descriptor);
    void GetItem(ItemStatus& status) override;
    void SetItem(ItemStatus& status) override;

    void GetInternalVoltage(ItemStatus& status, uint8_t domain);
    void SetInternalVoltage(ItemStatus& status, uint8_t domain);

    struct DomainItem;

  private:
    const DomainItem& Domain() const;

    VoltageSubItemList m_subItems;
};

}  // namespace items
