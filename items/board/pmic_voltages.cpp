#include "pmic_voltages.h"

#include "item_ref.h"
#include "smbus.h"
#include "value_backed.h"

namespace items {
namespace {

constexpr ItemId kDramVddVoltage = 0x030E0016;
constexpr ItemId kDramVddqVoltage = 0x030E0017;
constexpr ItemId kDramCurrentCapability = 0x030E0025;

// The firmware's DRAM voltage step mode: 2 selects 10 mV steps for VDD and VDDQ.
constexpr ItemId kDramVoltageStepModeField = 0x03FF0020;
constexpr int32_t kDramCoarseStepMode = 2;
constexpr int32_t kDramCoarseStepMv = 10;

// The current capability field is written to all three of its registers.
constexpr uint8_t kCurrentCapabilityRegisters[] = {0x1C, 0x1E, 0x1F};

uint8_t ModuleAddress(uint8_t module) {
    return static_cast<uint8_t>((kPmicFirstAddress + module) & 0x7F);
}

bool PmicPresent(uint8_t address) {
    return channels::SmbusProbeByteData(address, kPmicPresenceRegister) != 0;
}

uint8_t FieldMask(const PmicField& field) {
    return static_cast<uint8_t>(((1u << field.width) - 1) << field.shift);
}

// Replace the field in one register; a register that cannot be read is not written (a
// failed read gives 0, and writing that back would clear the neighbouring fields).
bool WriteField(uint8_t address, uint8_t reg, const PmicField& field, uint32_t fieldValue) {
    uint8_t current = 0;
    if (channels::SmbusReadByteData(address, reg, &current) != channels::kSmbusSuccess)
        return false;
    const uint8_t mask = FieldMask(field);
    const uint8_t next =
        static_cast<uint8_t>((current & ~mask) | ((fieldValue << field.shift) & mask));
    return channels::SmbusWriteByteData(address, reg, next) == channels::kSmbusSuccess;
}

uint8_t Selection() {
    return kPmicSelectItem ? kPmicSelectItem->Selection() : kPmicSelectAll;
}

int32_t DramVoltageStepMode() {
    auto* field = ItemAt<OcSettingsItem, kDramVoltageStepModeField>();
    if (field == nullptr)
        return 0;
    ItemStatus status{};
    field->GetItem(status);
    return status.value;
}

}  // namespace

C_PMIC_VOLTAGE::C_PMIC_VOLTAGE(const ItemDescriptor& descriptor, PmicField field)
    : Item(descriptor), m_field(field) {
    int32_t step = field.step;
    if ((Id() == kDramVddVoltage || Id() == kDramVddqVoltage) &&
        DramVoltageStepMode() == kDramCoarseStepMode)
        step = kDramCoarseStepMv;
    m_item_descriptor.minimum = PackMinimum(field.minimum);
    m_item_descriptor.step = step;
    m_item_descriptor.count = field.count;
}

bool C_PMIC_VOLTAGE::IsCurrentCapability() const {
    return Id() == kDramCurrentCapability;
}

void C_PMIC_VOLTAGE::GetItem(ItemStatus& status) {
    const uint8_t selection = Selection();
    uint8_t address = ModuleAddress(selection);
    if (selection == kPmicSelectAll) {
        // The first module that answers; past the last slot when none does.
        uint8_t module = 0;
        while (module < kPmicModuleSlots && !PmicPresent(ModuleAddress(module))) ++module;
        address = ModuleAddress(module);
    }
    const uint8_t reg = channels::SmbusReadByteData(address, m_field.reg);
    int32_t field = (reg & FieldMask(m_field)) >> m_field.shift;
    if (IsCurrentCapability())
        field = field > 0 ? field - 1 : 0;
    status.value = field;
    status.result = kResultDone;
}

void C_PMIC_VOLTAGE::SetItem(ItemStatus& status) {
    // A value past the range would be cut to the field and land on another setting.
    if (status.value < 0 || status.value >= m_item_descriptor.count) {
        status.result = kResultFailed;
        return;
    }
    const uint32_t fieldValue = IsCurrentCapability()
                                    ? (static_cast<uint32_t>(status.value) + 1) & 0x3F
                                    : static_cast<uint32_t>(status.value);
    auto writeModule = [&](uint8_t address) {
        if (!IsCurrentCapability())
            return WriteField(address, m_field.reg, m_field, fieldValue);
        bool written = true;
        for (uint8_t reg : kCurrentCapabilityRegisters)
            written = WriteField(address, reg, m_field, fieldValue) && written;
        return written;
    };
    bool written = true;
    const uint8_t selection = Selection();
    if (selection == kPmicSelectAll) {
        // A set that reached no module changed nothing.
        bool reached = false;
        for (uint8_t module = 0; module < kPmicModuleSlots; ++module) {
            const uint8_t address = ModuleAddress(module);
            if (PmicPresent(address)) {
                reached = true;
                written = writeModule(address) && written;
            }
        }
        written = written && reached;
    } else {
        written = writeModule(ModuleAddress(selection));
    }
    status.result = written ? kResultDone : kResultFailed;
}

void C_PMIC_SELECT_ITEM::GetItem(ItemStatus& status) {
    if (Id() == kPmicExistItem.kId) {
        // One byte per slot, written only into a buffer that holds them all.
        if (status.buffer == nullptr || status.bufferSize < kPmicModuleSlots) {
            status.result = kResultBufferTooSmall;
            return;
        }
        auto* present = static_cast<uint8_t*>(status.buffer);
        for (uint8_t module = 0; module < kPmicModuleSlots; ++module)
            present[module] = PmicPresent(ModuleAddress(module)) ? 1 : 0;
        status.bufferSize = kPmicModuleSlots;
    }
    status.value = m_selection;
    status.result = kResultDone;
}

void C_PMIC_SELECT_ITEM::SetItem(ItemStatus& status) {
    // Only a module that answers, or all of them: other numbers would address the modules'
    // SPD hubs and other devices above 0x4B.
    const int32_t value = status.value;
    const bool valid =
        value == kPmicSelectAll || (value >= 0 && value < kPmicModuleSlots &&
                                    PmicPresent(ModuleAddress(static_cast<uint8_t>(value))));
    if (!valid) {
        status.result = kResultFailed;
        return;
    }
    m_selection = static_cast<uint8_t>(value);
    status.result = kResultDone;
}

}  // namespace items
