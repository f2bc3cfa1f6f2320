// The fan control item classes of group 0x04.
#pragma once

#include <cstdint>

#include "item.h"

namespace items {

// The fan's mode from the firmware variables: 1 or 2 ("CPU fan PWM-DC" reports mode - 1).
class C_GROUP4_AUTO_DETECT : public Item {
  public:
    C_GROUP4_AUTO_DETECT(const ItemDescriptor& descriptor, uint8_t fan)
        : Item(descriptor), m_fan(fan) {}
    void GetItem(ItemStatus& status) override;

  private:
    uint8_t m_fan;
};

struct LowSpeedSwitch {
    uint8_t fan;
    uint8_t switchBit;  // in Super I/O logical device 0x0D register 0xE1
};

// The low-speed control switch of a header and its DC/PWM drive; get reports the detected
// mode (1 PWM, 0 DC).
class C_GROUP4_EQ_MODE : public Item {
  public:
    C_GROUP4_EQ_MODE(const ItemDescriptor& descriptor, LowSpeedSwitch which)
        : Item(descriptor), m_fan(which.fan), m_switchBit(which.switchBit) {}
    void GetItem(ItemStatus& status) override;
    void SetItem(ItemStatus& status) override;

  private:
    uint8_t m_fan;
    uint8_t m_switchBit;
    uint8_t m_mode = 0;
    uint8_t m_subMode = 0;
};

// The temperature sources of one fan, from a parameter buffer of 32-bit entries: fan number,
// then one to three source item ids, ended by -1 or the buffer's end.
class C_GROUP4_MULTI_SOURCE : public Item {
  public:
    using Item::Item;
    void SetItem(ItemStatus& status) override;
};

// A temperature the host measures and hands to EC1 (bank 1) so fans can follow it.
class C_GROUP4_TEMPERATURE_INPUT : public Item {
  public:
    C_GROUP4_TEMPERATURE_INPUT(const ItemDescriptor& descriptor, uint8_t ecRegister)
        : Item(descriptor), m_ecRegister(ecRegister) {}
    void GetItem(ItemStatus& status) override;
    void SetItem(ItemStatus& status) override;

  private:
    uint8_t m_ecRegister;
    int32_t m_lastValue = -1;  // -1: nothing sent yet
};

class C_GROUP4_OTHER_TEMPERATURE : public Item {
  public:
    using Item::Item;
    void GetItem(ItemStatus& status) override;
};

}  // namespace items
