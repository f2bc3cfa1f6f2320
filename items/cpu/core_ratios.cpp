#include "core_ratios.h"

#include "cpu_registers.h"
#include "families.h"
#include "msr.h"
#include "oc_fields.h"
#include "oc_mailbox.h"
#include "os/os.h"
#include "trace.h"
#include "vf_settings.h"

namespace items {
namespace {

// CPUID leaf 6 EAX bit 1: turbo available.
constexpr uint32_t kCpuidThermalPowerLeaf = 6;
constexpr uint32_t kCpuidTurboAvailable = 1u << 1;

// The ratio setting field's value once per-core ratios are stored for the next boot.
constexpr int32_t kRatioSettingPerCore = 2;

using PendingRatios = uint8_t[kRatioGroups];

// Ratios waiting for a commit, absolute (item value + minimum); 0 = nothing pending.
struct PendingTables {
    // "Immediate" ratios go to the processor and "stored" ones to the firmware fields. The two are
    // kept apart so that a commit of one kind does not carry ratios recorded for the other.
    PendingRatios immediatePerformance;
    PendingRatios storedPerformance;
    PendingRatios immediateEfficient;
    PendingRatios storedEfficient;
    // Set by the constructor of the performance core select item; CommitToProcessor uses it to
    // limit its search for the highest ratio.
    uint8_t performanceCoreCount;
};
// Shared by all ratio items. A commit does not clear it, so recorded ratios take part in later
// commits until they are replaced or ForgetPendingRatios is called.
PendingTables g_pending{};

// Index 0 is the lowest byte: from limits ending in 0x3739, index 1 gives 0x37. The index must be
// below 8, or the shift would exceed the 64-bit value.
uint8_t RatioByte(uint64_t limits, uint32_t index) {
    return static_cast<uint8_t>(limits >> (8 * index));
}

// Byte `index` of a ratio limit register replaced by `ratio`.
uint64_t WithRatioByte(uint64_t limits, uint32_t index, uint8_t ratio) {
    // Clears the byte before inserting the new one, leaving the other seven as they were. Index 1
    // with ratio 0x3A turns 0x3739 into 0x3A39.
    const uint32_t shift = 8 * index;
    return (limits & ~(uint64_t{0xFF} << shift)) | uint64_t{ratio} << shift;
}

// The range of 8 to 83 (minimum 8, count 76) is final only for the default ratio item. For the
// other two ratio items the constructor replaces the minimum, and the count too if the
// overclocking capabilities can be read.
constexpr ItemDef kCoreRatios[] = {
    PublicItem<kPerformanceCoreSelectId, C_CORE_SELECT_ITEM>(
        {.name = "Physical performance core select", .flags = kFlagHostAuxiliary}),
    PublicItem<kEfficientCoreSelectId, C_CORE_SELECT_ITEM>(
        {.name = "Physical efficient core select", .flags = kFlagHostAuxiliary}),
    PublicItem<kDefaultPerformanceRatioId, C_TURBO_RATIO_ITEM>(
        {.name = "Default Performance Core Ratio",
         .flags = kFlagReadOnly,
         .minimum = PackMinimum(8),
         .step = 1,
         .count = 76}),
    PublicItem<kPerformanceRatioId, C_TURBO_RATIO_ITEM>(
        {.name = "Performance Core Ratio", .minimum = PackMinimum(8), .step = 1, .count = 76}),
    PublicItem<kEfficientRatioId, C_TURBO_RATIO_ITEM>(
        {.name = "Efficient Core Ratio", .minimum = PackMinimum(8), .step = 1, .count = 76}),
};

bool TurboDisabled() {
    return (hal::ReadMsr(MSR_IA32_MISC_ENABLE) & MSR_IA32_MISC_ENABLE_TURBO_DISABLE) != 0;
}

}  // namespace

constinit const ItemTable kCoreRatioItems = kCoreRatios;

// What distinguishes the performance and efficient cores.
struct C_TURBO_RATIO_ITEM::CoreType {
    // Holds the address of the slot, not the item, so the record stays valid whether or not the
    // item exists yet.
    Item* const* selectItem;  // both ratio items of a core type share one select item
    uint32_t limitMsr;        // turbo ratio limits, one byte per selection index
    PendingRatios& immediate;
    PendingRatios& stored;
    const FieldSlots<kRatioGroups>& storedFields;  // ratio fields for the next boot
    Item* const* ratioSettingField;
};

const C_TURBO_RATIO_ITEM::CoreType& C_TURBO_RATIO_ITEM::Type() const {
    static const CoreType kPerformance{&g_itemSlot<kPerformanceCoreSelectId>,
                                       MSR_TURBO_RATIO_LIMIT,
                                       g_pending.immediatePerformance,
                                       g_pending.storedPerformance,
                                       kPerformanceRatioFields,
                                       &g_itemSlot<kPerformanceRatioSettingField.kId>};
    static const CoreType kEfficient{&g_itemSlot<kEfficientCoreSelectId>,
                                     MSR_SECONDARY_TURBO_RATIO_LIMIT,
                                     g_pending.immediateEfficient,
                                     g_pending.storedEfficient,
                                     kEfficientRatioFields,
                                     &g_itemSlot<kEfficientRatioSettingField.kId>};
    return Id() == kEfficientRatioId ? kEfficient : kPerformance;
}

// Also resets the performance core count, which stays 0 until a performance core select item is
// constructed again.
void ForgetPendingRatios() {
    g_pending = PendingTables{};
}

// ---------------------------------------------------------------------------------------------

C_CORE_SELECT_ITEM::C_CORE_SELECT_ITEM(const ItemDescriptor& descriptor) : Item(descriptor) {
    // The number of selectable cores comes from a firmware field. The performance count is also
    // copied to g_pending, where the ratio items can use it without going through this item.
    const bool performance = Id() == kPerformanceCoreSelectId;
    const int32_t count =
        performance ? ReadField(kPerformanceCoreCountField) : ReadField(kEfficientCoreCountField);
    m_item_descriptor.count = count;
    if (performance)
        g_pending.performanceCoreCount = static_cast<uint8_t>(count);
}

void C_CORE_SELECT_ITEM::GetItem(ItemStatus& status) {
    status.value = m_selected;
    status.result = kResultDone;
}

void C_CORE_SELECT_ITEM::SetItem(ItemStatus& status) {
    // Keeps the low byte without a range check; kSelectAllCores must get through here, and the
    // ratio items test the index when they use it.
    m_selected = static_cast<uint8_t>(status.value);
    status.result = kResultDone;
}

// ---------------------------------------------------------------------------------------------

C_TURBO_RATIO_ITEM::C_TURBO_RATIO_ITEM(const ItemDescriptor& descriptor) : Item(descriptor) {
    if (Id() == kDefaultPerformanceRatioId)
        return;
    const uint64_t platformInfo = hal::ReadMsr(MSR_PLATFORM_INFO);
    const uint64_t flexRatio = hal::ReadMsr(MSR_FLEX_RATIO);

    // The base ratio is the flex ratio when turbo ratio limits are programmable, turbo is on
    // and a flex ratio is set; otherwise the non-turbo ratio (performance cores) or the
    // firmware's efficient-core base ratio.
    const uint32_t fallback = Id() == kPerformanceRatioId
                                  ? (platformInfo >> 8) & 0xFF
                                  : static_cast<uint32_t>(ReadField(kEfficientCoreBaseRatioField));
    uint32_t base = fallback;
    if ((platformInfo & PLATFORM_INFO_PRG_TURBO_RATIO) == 0) {
        AddFlags(kFlagHostAuxiliary);
    } else if (!TurboDisabled() && FlexRatioOf(flexRatio) != 0) {
        base = FlexRatioOf(flexRatio);
    }
    m_item_descriptor.minimum = PackMinimum(static_cast<int32_t>(base));

    if ((os::Cpuid(kCpuidThermalPowerLeaf).eax & kCpuidTurboAvailable) == 0)
        AddFlags(kFlagHostAuxiliary);

    channels::OcCapabilities caps{};
    caps.Domain = channels::kOcDomainIaCores;
    uint32_t status = 0;
    if (channels::GetOcCapabilities(&caps, &status) != channels::kOcSuccess || status != 0)
        return;  // keeps the descriptor's count of 76
    if (caps.RatioSupported == 0)
        AddFlags(kFlagHostAuxiliary);
    const uint32_t highest = OverclockingUnlimited(flexRatio)
                                 ? caps.MaxRatio
                                 : RatioByte(hal::ReadMsr(Type().limitMsr), 0);
    m_item_descriptor.count = static_cast<int32_t>(highest) - static_cast<int32_t>(base) + 1;
    // A highest ratio below the base (a maximum of 0, or limited bins with an empty limit
    // register) still leaves the one value the base ratio stands for.
    if (m_item_descriptor.count <= 0)
        m_item_descriptor.count = 1;
}

uint8_t C_TURBO_RATIO_ITEM::SelectedIndex() const {
    return static_cast<uint8_t>(ReadField(Type().selectItem));
}

// Returns the selected index's ratio relative to the minimum, and 0 when turbo is disabled or the
// ratio is not above the minimum. With a minimum of 36, a ratio of 55 reads as 19. If the
// selection is not a ratio group, status.value is left as it was passed in.
void C_TURBO_RATIO_ITEM::GetItem(ItemStatus& status) {
    const uint8_t selected = SelectedIndex();
    hal::Trace("C_TURBO_RATIO_ITEM::GetItem  = 0x%X, ItemStatus.value = 0x%X\n", Id(), selected);
    if (selected < kRatioGroups) {
        if (TurboDisabled()) {
            status.value = 0;
        } else {
            uint32_t ratio = 0;
            if (Id() == kDefaultPerformanceRatioId) {
                ratio = static_cast<uint32_t>(ReadField(kDefaultPerformanceRatioFields[selected]));
            } else {
                ratio = RatioByte(hal::ReadMsr(Type().limitMsr), selected);
            }
            const auto minimum = static_cast<uint32_t>(Minimum());
            status.value = ratio > minimum ? static_cast<int32_t>(ratio - minimum) : 0;
        }
    }
    hal::Trace("C_TURBO_RATIO_ITEM::GetItem  = 0x%X\n", status.value);
    status.result = kResultDone;
}

// Passes each recorded ratio to its firmware field as an absolute ratio, skipping indexes with
// nothing recorded and fields that do not exist. The caller's status is reused for every call, so
// its value and operation are overwritten.
void C_TURBO_RATIO_ITEM::CommitStoredRatios(ItemStatus& status, uint32_t operation) {
    const CoreType& type = Type();
    for (size_t i = 0; i < kRatioGroups; ++i) {
        if (type.stored[i] == 0 || *type.storedFields[i] == nullptr)
            continue;
        status.value = type.stored[i];
        status.operation = operation;
        (*type.storedFields[i])->SetItem(status);
    }
}

void C_TURBO_RATIO_ITEM::CommitToProcessor(ItemStatus& status) {
    const CoreType& type = Type();
    uint64_t limits = hal::ReadMsr(type.limitMsr);
    // Written back over a read the processor refused, the other groups' ratios would be zeros.
    if (!hal::MsrLastAccessCompleted()) {
        status.result = kResultFailed;
        return;
    }
    for (uint32_t i = 0; i < kRatioGroups; ++i) {
        if (type.immediate[i] != 0)
            limits = WithRatioByte(limits, i, type.immediate[i]);
    }
    hal::WriteMsr(type.limitMsr, limits);
    if (Id() != kPerformanceRatioId)
        return;  // the efficient cores have no mailbox step

    uint8_t highest = 0;
    const uint32_t cores = g_pending.performanceCoreCount;
    for (uint32_t i = 0; i < cores && i < kRatioGroups; ++i) {
        if (type.immediate[i] > highest)
            highest = type.immediate[i];
    }
    const uint64_t flexRatio = hal::ReadMsr(MSR_FLEX_RATIO);
    if (!hal::MsrLastAccessCompleted()) {
        status.result = kResultFailed;  // whether the mailbox step is due is not known
        return;
    }
    if (!OverclockingUnlimited(flexRatio))
        return;

    channels::VfSettings vf;
    if (!ReadVfSettings(channels::kOcDomainIaCores, 0, &vf,
                        "[C_TURBO_RATIO_ITEM::SetItem]C_GROUP3_CPU_INTERNAL_VOLTAGE::"
                        "GetInternalVoltage error!!! error code:0x%x \n")) {
        status.result = kResultFailed;
        return;
    }
    vf.MaxOcRatio = highest;
    vf.VfPoint = 0;
    TraceVfSettings(kVfSettingsToWrite, vf);
    if (!WriteVfSettings(vf,
                         "[C_TURBO_RATIO_ITEM::SetItem]C_GROUP3_CPU_INTERNAL_VOLTAGE::"
                         "SetInternalVoltage error!!! error code:0x%x \n")) {
        status.result = kResultFailed;
    }
}

// Records or commits, depending on the selection. With a minimum of 36, a value of 20 at index 1
// is recorded as 56; a later set with kSelectAllCores commits it, and that call's own value is not
// used. Apply is tested first, so it wins if both operation bits are set.
void C_TURBO_RATIO_ITEM::SetItem(ItemStatus& status) {
    if (Id() == kDefaultPerformanceRatioId) {
        status.result = kResultDone;
        return;
    }
    hal::Trace(
        "C_TURBO_RATIO_ITEM::SetItem 0x%X, pStatus->value = 0x%X, pStatus->operation = 0x%X\n",
        Id(), status.value, status.operation);
    const uint8_t selected = SelectedIndex();
    hal::Trace("C_TURBO_RATIO_ITEM::SetItem ItemStatus.value = 0x%X, SwPatchFlag = 0x%X\n",
               selected, SwPatchFlag);
    status.result = kResultDone;
    const CoreType& type = Type();
    // The ratio is the sum's low byte; unsigned, so a value near the int32 limits wraps as the
    // byte does instead of overflowing.
    const auto absolute = static_cast<uint8_t>(static_cast<uint32_t>(status.value) +
                                               static_cast<uint32_t>(Minimum()));

    if (status.operation & kOperationApply) {
        if (selected == kSelectAllCores) {
            if (SwPatchFlag != 0) {
                // The fields are given the store operation explicitly, since the caller's status
                // says apply here.
                CommitStoredRatios(status, kOperationStore);
            } else {
                CommitToProcessor(status);
                if (status.result == kResultFailed)
                    return;  // SwPatchFlag unchanged
            }
        } else if (selected < kRatioGroups) {
            type.immediate[selected] = absolute;
        } else {
            status.result = kResultFailed;
        }
        // A completed apply ends the store sequence, so the next commit by apply goes to the
        // processor.
        SwPatchFlag = 0;
    } else if (status.operation & kOperationStore) {
        if (selected == kSelectAllCores) {
            CommitStoredRatios(status, status.operation);
            if (*type.ratioSettingField != nullptr) {
                // Uses a status of its own, so the caller still sees the result of the ratio
                // writes. The setting is changed only on a commit, once the ratios it refers to
                // have been passed to their fields.
                ItemStatus setting{};
                (*type.ratioSettingField)->GetItem(setting);
                setting.operation = kOperationStore;
                setting.value = kRatioSettingPerCore;
                (*type.ratioSettingField)->SetItem(setting);
            }
        } else if (selected < kRatioGroups) {
            type.stored[selected] = absolute;
        } else {
            status.result = kResultFailed;
        }
        // Makes a following apply with kSelectAllCores write the stored ratios to the firmware
        // fields instead of changing the processor.
        SwPatchFlag = 1;
    }
}

}  // namespace items
