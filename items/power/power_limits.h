// The package power items: limits and measured package power over the processor's RAPL
// registers (rapl.h), and the firmware fields that tell the firmware's defaults and the
// user's limit settings.
#pragma once

#include <cstdint>

#include "item.h"
#include "item_ref.h"
#include "power_fields.h"
#include "rapl.h"

namespace items {

// The public items of the class.
inline constexpr ItemId kPptCtrlItem = 0x0B060080;
inline constexpr ItemId kPptLimitItem = 0x0B060081;
inline constexpr ItemId kPptValueItem = 0x0B060082;
inline constexpr ItemId kPptPsFlagItem = 0x0B060083;

// Highest limit in watts the host may set on "PPT Limit[W]" (its count is 4096).
inline constexpr int32_t kMaxPowerLimitWatts = 4095;

struct CtdpIdentity {
    uint32_t cpuGeneration;
    uint32_t isRplRefresh;
    uint32_t performanceCores;
    uint32_t efficientCores;
    uint32_t tdp;
};
// The power-saving limit in watts for this part, or 0 when the part has none.
uint32_t GetCtdpOptimizeValue(const CtdpIdentity& part);

// "PPT Ctrl", "PPT Limit[W]", "PPT Value[W]" and "PPT PS Flag": one class, switched on the id.
class C_PACKAGE_POWER_ITEM : public Item {
  public:
    explicit C_PACKAGE_POWER_ITEM(const ItemDescriptor& descriptor);

    void GetItem(ItemStatus& status) override;
    void SetItem(ItemStatus& status) override;

  private:
    void GetPackagePower(ItemStatus& status);
    int32_t GetPowerSaveFlag();

    uint8_t mode = 0;  // power saving mode in force (0 off, 1 on)
    uint64_t previousEnergy = 0;
    uint32_t previousTick = 0;
    int32_t lastPower = 0;  // tenths of a watt
    uint32_t defaultPl1 = 0;
    uint32_t defaultPl2 = 0;
    uint32_t optimizeValue = 0;  // watts; 0 = none
};

// "PPT Ctrl" hands its limits to this item.
inline constexpr ItemRef<C_PACKAGE_POWER_ITEM, kPptLimitItem> kPptLimit;

}  // namespace items
