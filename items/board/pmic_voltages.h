// DDR5 module PMIC items of group 0x03: rail set points, switching frequencies and current
// capability, read and written over the chipset's SMBus, and the two items that say which
// PMICs answer and which one the others address.
#pragma once

#include <cstdint>

#include "item.h"
#include "item_ref.h"

namespace items {

// A PMIC's first module sits at 0x48; a PMIC is present when its register 0x29 reads
// non-zero.
inline constexpr uint8_t kPmicFirstAddress = 0x48;
inline constexpr uint8_t kPmicModuleSlots = 4;
inline constexpr uint8_t kPmicPresenceRegister = 0x29;
// "pmic select" value that lets the rail items probe (get) or reach every module (set).
inline constexpr uint8_t kPmicSelectAll = 0xFF;

// Where a rail item's field lies in its PMIC, and its range as the host sees it
// (`minimum` in mV, kHz or mA; physical = minimum + value * step).
struct PmicField {
    uint8_t reg;
    uint8_t shift;
    uint8_t width;
    int32_t minimum;
    int32_t step;
    int32_t count;
};

class C_PMIC_VOLTAGE : public Item {
  public:
    C_PMIC_VOLTAGE(const ItemDescriptor& descriptor, PmicField field);
    void GetItem(ItemStatus& status) override;
    void SetItem(ItemStatus& status) override;

  private:
    bool IsCurrentCapability() const;

    PmicField m_field;
};

class C_PMIC_SELECT_ITEM : public Item {
  public:
    explicit C_PMIC_SELECT_ITEM(const ItemDescriptor& descriptor) : Item(descriptor) {}
    void GetItem(ItemStatus& status) override;
    void SetItem(ItemStatus& status) override;
    uint8_t Selection() const { return m_selection; }

  private:
    uint8_t m_selection = kPmicSelectAll;
};

inline constexpr ItemRef<C_PMIC_SELECT_ITEM, 0x030E0019> kPmicExistItem;
inline constexpr ItemRef<C_PMIC_SELECT_ITEM, 0x030E001A> kPmicSelectItem;

}  // namespace items
