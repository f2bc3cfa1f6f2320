// Core selection and turbo ratio items of the performance and efficient cores. A ratio is
// changed one selection index (turbo ratio limit group 0-7) at a time: the host selects the
// index, sets the ratio (at once or for the next boot), then selects 0xFF and sets once more
// to commit every pending ratio to MSR 0x1AD / 0x650 and the mailbox, or to the firmware's
// overclocking settings fields.
#pragma once

#include <cstdint>

#include "item.h"

namespace items {

inline constexpr ItemId kPerformanceCoreSelectId = 0x030600F0;
inline constexpr ItemId kEfficientCoreSelectId = 0x030600F5;
inline constexpr ItemId kDefaultPerformanceRatioId = 0x030600F9;
inline constexpr ItemId kPerformanceRatioId = 0x03060013;
inline constexpr ItemId kEfficientRatioId = 0x03060015;

inline constexpr uint8_t kSelectAllCores = 0xFF;

class C_CORE_SELECT_ITEM : public Item {
  public:
    explicit C_CORE_SELECT_ITEM(const ItemDescriptor& descriptor);
    void GetItem(ItemStatus& status) override;
    void SetItem(ItemStatus& status) override;

  private:
    uint8_t m_selected = 0;
};

class C_TURBO_RATIO_ITEM : public Item {
  public:
    explicit C_TURBO_RATIO_ITEM(const ItemDescriptor& descriptor);
    void GetItem(ItemStatus& status) override;
    void SetItem(ItemStatus& status) override;

  private:
    struct CoreType;
    const CoreType& Type() const;
    uint8_t SelectedIndex() const;
    // Commit with operation bit 1 and no firmware store pending: the ratio MSR, and for the
    // performance cores the mailbox's maximum ratio of domain 0.
    void CommitToProcessor(ItemStatus& status);
    void CommitStoredRatios(ItemStatus& status, uint32_t operation);

    uint8_t SwPatchFlag = 0;
};

// The pending ratio tables and the performance-core count are process-wide; tests that build
// the items again start them from zero with this.
void ForgetPendingRatios();

}  // namespace items
