// Overclocking and tuning profiles the firmware applies at the next boot, and a value the
// host parks in the library ("System Performance").
#pragma once

#include <cstdint>

#include "item.h"
#include "value_backed.h"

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

// "Customized ratio setting": the performance-core ratio mode byte of the overclocking
// settings. Reads always answer 2; 255 is taken as "leave it". Internal on a processor whose
// turbo ratio limits are not programmable (MSR 0xCE bit 28 clear).
class C_CUSTOM_RATIO_SETTING : public OcSettingsItem {
  public:
    C_CUSTOM_RATIO_SETTING(const ItemDescriptor& descriptor, VariableField field);
    void GetItem(ItemStatus& status) override;
    void SetItem(ItemStatus& status) override;
};

// "AI Overclocking": the overclocking mode byte; never reports the default-value result.
class C_AI_OVERCLOCKING : public OcSettingsItem {
  public:
    using OcSettingsItem::OcSettingsItem;
    void GetItem(ItemStatus& status) override;
    void SetItem(ItemStatus& status) override;
};

// "Set AI Optimized": a one-shot preset of 21 overclocking and setup fields for the next boot.
// Reads 1 while the performance-core ratio setting holds the preset's mode. Like the turbo
// profile it passes the caller's record on, so value and operation come back rewritten.
class C_AI_OPTIMIZED : public Item {
  public:
    using Item::Item;
    void GetItem(ItemStatus& status) override;
    void SetItem(ItemStatus& status) override;
};

}  // namespace items
