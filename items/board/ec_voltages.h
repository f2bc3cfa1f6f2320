// Board voltage items of group 0x03 behind EC1: the VRM controller's core, graphics and input
// rails (bank 4) and the auxiliary rails of the board's regulators (bank 2). Each is bound to
// a field of the overclocking settings variable but never reads or writes it: every get and
// set goes to the controller.
#pragma once

#include <cstdint>

#include "value_backed.h"

namespace items {

// A VRM rail: the register pair of its fixed-mode value and of its offset-mode value, and
// the rail number the controller selects with bank 4 register 2.
struct VrmRail {
    uint8_t fixedRegister;   // and the next one
    uint8_t offsetRegister;  // high byte; the low byte is the next register
    uint8_t rail;
};

// An auxiliary rail: its channel index in bank 2 register 0x50 and the register of the
// code's high byte (the low byte is the next register).
struct AuxRail {
    uint8_t valueRegister;
    uint8_t channel;
};

class C_EC_VRM_VOLTAGE : public OcSettingsItem {
  public:
    C_EC_VRM_VOLTAGE(const ItemDescriptor& descriptor, VariableField field, VrmRail rail);
    void GetItem(ItemStatus& status) override;
    void SetItem(ItemStatus& status) override;

  private:
    void ChooseRange(uint8_t mode);

    uint8_t m_fixedRegister;
    uint8_t m_offsetRegister;
    uint8_t m_rail;
};

// The rails whose controller code is absolute: code = value + minimum / step.
class C_EC1_DAC_VOLTAGE : public OcSettingsItem {
  public:
    C_EC1_DAC_VOLTAGE(const ItemDescriptor& descriptor, VariableField field, AuxRail rail);
    void GetItem(ItemStatus& status) override;
    void SetItem(ItemStatus& status) override;

  private:
    AuxRail m_rail;
    uint32_t m_base;
};

// The rails whose code is a signed step count from the default: 0x80 | steps below it, or
// steps above it.
class C_EC_SMBUS_VOLTAGE : public OcSettingsItem {
  public:
    C_EC_SMBUS_VOLTAGE(const ItemDescriptor& descriptor, VariableField field, AuxRail rail);
    void GetItem(ItemStatus& status) override;
    void SetItem(ItemStatus& status) override;

  private:
    AuxRail m_rail;
    uint8_t m_default;
};

}  // namespace items
