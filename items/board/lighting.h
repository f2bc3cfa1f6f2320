// Group 0x13: the board's lighting options, kept in "SetupLedData".
#pragma once

#include <cstdint>

#include "item_ref.h"
#include "value_backed.h"

namespace items {

// "RAYX WDL": the byte as read at start-up; sets are accepted and change nothing.
class LedDataItem : public FirmwareVariableItem {
  public:
    LedDataItem(const ItemDescriptor& descriptor, VariableField field);
    void GetItem(ItemStatus& status) override;
    void SetItem(ItemStatus& status) override;

  protected:
    int32_t ledValue = 0;  // the stored byte, read at construction
};

// The S0 and S5 lighting switches. The stored byte encodes the switch value and a flag the
// firmware keeps beside it (see kLedStoredBytes in lighting.cpp).
class LedSwitchItem : public LedDataItem {
  public:
    LedSwitchItem(const ItemDescriptor& descriptor, VariableField field);
    void GetItem(ItemStatus& status) override;
    void SetItem(ItemStatus& status) override;

  private:
    int32_t ledFlag = 0;   // 0 until the first get
    int32_t wdlValue = 0;  // "RAYX WDL" at construction
};

inline constexpr ItemRef<LedDataItem, 0x13060056> kRayxWdl;

}  // namespace items
