#include "internal_voltages.h"

#include <cstring>

#include "cpu_registers.h"
#include "families.h"
#include "msr.h"
#include "oc_fields.h"
#include "oc_mailbox.h"
#include "trace.h"
#include "vf_settings.h"

namespace items {

// How an item's sub-item values stand for the domain's millivolts.
struct VoltageScale {
    int32_t offsetBias;  // offset value = VoltageOffset + bias
    int32_t targetBase;  // target value = VoltageTarget - base; 0 = no target
    const char* pairTrace;
    VoltageSubItemList initial;
};

struct C_GROUP3_CPU_INTERNAL_VOLTAGE::DomainItem {
    ItemId id;
    uint8_t domain;
    const VoltageScale& scale;
    const char* getCase;
    const char* setCase;
};

namespace {

constexpr int32_t kSubItemFlags = static_cast<int32_t>(kFlagAdvanced);

// Core, L2 and cache: offset -999 to +999 mV, target 250 to 1920 mV (default 1000 mV).
constexpr VoltageScale kWideScale{999,
                                  250,
                                  "*ptr  : 0x%X, *(ptr + 1)  : 0x%X\n",
                                  {{{kSubItemOffset, 0, kSubItemFlags, 0, 0x00FFFC19, 1, 1999},
                                    {kSubItemTarget, 0, kSubItemFlags, 750, 250, 1, 1671},
                                    {kSubItemMode, 0, kSubItemFlags, 0, 0, 1, 2}},
                                   kSubItemListEnd}};
// System agent: offset 0 to 999 mV, target 700 to 1800 mV (default 1000 mV).
constexpr VoltageScale kSystemAgentScale{0,
                                         700,
                                         "*ptr  : 0x%X, *(ptr + 1) : 0x%X\n",
                                         {{{kSubItemOffset, 0, kSubItemFlags, 0, 0, 1, 1000},
                                           {kSubItemTarget, 0, kSubItemFlags, 300, 700, 1, 1101},
                                           {kSubItemMode, 0, kSubItemFlags, 0, 0, 1, 2}},
                                          kSubItemListEnd}};

constexpr C_GROUP3_CPU_INTERNAL_VOLTAGE::DomainItem kDomainItems[] = {
    {kCoreVoltageId, channels::kOcDomainIaCores, kWideScale,
     "C_GROUP3_CPU_INTERNAL_VOLTAGE::GetItem case 0x030D0012\n",
     "C_GROUP3_CPU_INTERNAL_VOLTAGE::SetItem case 0x030D0012\n"},
    {kSystemAgentVoltageId, channels::kOcDomainSystemAgent, kSystemAgentScale,
     "C_GROUP3_CPU_INTERNAL_VOLTAGE::GetItem case 0x030D0022\n",
     "C_GROUP3_CPU_INTERNAL_VOLTAGE::SetItem case 0x030D0022\n"},
    {kL2VoltageId, channels::kOcDomainL2, kWideScale,
     "C_GROUP3_CPU_INTERNAL_VOLTAGE::GetItem case 0x030D0026\n",
     "C_GROUP3_CPU_INTERNAL_VOLTAGE::SetItem case 0x030D0026\n"},
    {kCacheVoltageId, channels::kOcDomainCache, kWideScale,
     "C_GROUP3_CPU_INTERNAL_VOLTAGE::GetItem case 0x030D0028\n",
     "C_GROUP3_CPU_INTERNAL_VOLTAGE::SetItem case 0x030D0028\n"},
};

constexpr ItemDef kInternalVoltages[] = {
    PublicItem<kCoreVoltageId, C_GROUP3_CPU_INTERNAL_VOLTAGE>(
        {.name = "Global Core SVID Voltage", .flags = kFlagAdvanced}),
    PublicItem<kSystemAgentVoltageId, C_GROUP3_CPU_INTERNAL_VOLTAGE>(
        {.name = "CPU System Agent Voltage", .flags = kFlagAdvanced}),
    PublicItem<kL2VoltageId, C_GROUP3_CPU_INTERNAL_VOLTAGE>(
        {.name = "CPU L2 Voltage", .flags = kFlagAdvanced}),
    PublicItem<kCacheVoltageId, C_GROUP3_CPU_INTERNAL_VOLTAGE>(
        {.name = "Cache SVID Voltage", .flags = kFlagAdvanced}),
};

constexpr const char* kGetError =
    "C_GROUP3_CPU_INTERNAL_VOLTAGE::GetInternalVoltage error!!! error code:0x%x \n";

constexpr uint32_t kListBytes = sizeof(VoltageSubItemList);
constexpr size_t kSubItems = std::size(VoltageSubItemList{}.items);

// The whole pairs that lie inside the host's buffer, up to the end marker.
uint32_t PairsInBuffer(const ItemStatus& status) {
    return status.buffer ? status.bufferSize / sizeof(VoltageSubItemPair) : 0;
}

VoltageSubItemPair PairAt(const ItemStatus& status, uint32_t n) {
    VoltageSubItemPair pair;
    std::memcpy(&pair, static_cast<const uint8_t*>(status.buffer) + n * sizeof(pair), sizeof(pair));
    return pair;
}

}  // namespace

constinit const ItemTable kInternalVoltageItems = kInternalVoltages;

const C_GROUP3_CPU_INTERNAL_VOLTAGE::DomainItem& C_GROUP3_CPU_INTERNAL_VOLTAGE::Domain() const {
    for (const DomainItem& item : kDomainItems) {
        if (item.id == Id())
            return item;
    }
    return kDomainItems[0];
}

C_GROUP3_CPU_INTERNAL_VOLTAGE::C_GROUP3_CPU_INTERNAL_VOLTAGE(const ItemDescriptor& descriptor)
    : Item(descriptor), m_subItems(Domain().scale.initial) {
    // The L2 rail exists only beside efficient cores.
    if (Id() == kL2VoltageId && ReadField(kEfficientCoreCountField) == 0)
        AddFlags(ITEM_INTERNAL);
}

void C_GROUP3_CPU_INTERNAL_VOLTAGE::GetItem(ItemStatus& status) {
    GetInternalVoltage(status, Domain().domain);
    hal::Trace(Domain().getCase);
}

void C_GROUP3_CPU_INTERNAL_VOLTAGE::SetItem(ItemStatus& status) {
    SetInternalVoltage(status, Domain().domain);
    hal::Trace(Domain().setCase);
}

void C_GROUP3_CPU_INTERNAL_VOLTAGE::GetInternalVoltage(ItemStatus& status, uint8_t domain) {
    hal::Trace("C_GROUP3_CPU_INTERNAL_VOLTAGE::GetInternalVoltage\n");
    channels::VfSettings vf;
    if (!ReadVfSettings(domain, 0, &vf, kGetError)) {
        status.result = kResultFailed;
        return;
    }
    const VoltageScale& scale = Domain().scale;
    m_subItems.items[kSubItemOffset].value = vf.VoltageOffset + scale.offsetBias;
    m_subItems.items[kSubItemTarget].value =
        vf.VoltageTarget > scale.targetBase ? vf.VoltageTarget - scale.targetBase : 0;
    m_subItems.items[kSubItemMode].value = vf.VoltageTargetMode;

    if (status.buffer == nullptr || status.bufferSize < kListBytes) {
        status.result = kResultBufferTooSmall;
    } else {
        std::memcpy(status.buffer, &m_subItems, kListBytes);
        status.bufferSize = kListBytes;
        status.result = kResultDone;
    }
    TraceVfSettings(kVfSettingsRead, vf);
}

void C_GROUP3_CPU_INTERNAL_VOLTAGE::SetInternalVoltage(ItemStatus& status, uint8_t domain) {
    hal::Trace("C_GROUP3_CPU_INTERNAL_VOLTAGE::SetInternalVoltage\n");
    if (status.buffer == nullptr) {
        status.result = kResultBufferTooSmall;
        return;
    }
    // Refuse the whole list before anything is sent when a value lies outside its sub-item's
    // range: the encoders would otherwise turn it into a different voltage.
    const uint32_t pairs = PairsInBuffer(status);
    for (uint32_t n = 0; n < pairs; ++n) {
        const VoltageSubItemPair pair = PairAt(status, n);
        if (pair.index == kSubItemListEnd)
            break;
        if (pair.index < kSubItems) {
            const VoltageSubItem& item = m_subItems.items[pair.index];
            if (pair.value < 0 || pair.value >= item.count) {
                status.result = kResultFailed;
                return;
            }
        }
    }

    channels::FivrConfig fivr{};
    uint32_t mailboxStatus = 0;
    const uint32_t fivrCode = channels::GetFivrConfig(&fivr, &mailboxStatus);
    if (fivrCode != channels::kOcSuccess || mailboxStatus != 0) {
        // Writing the zeroed record back would clear the first flag as well.
        hal::Trace("GetFivrConfig error!!! error code:0x%x \n", mailboxStatus);
    } else {
        fivr.Bit3 = 0;
        if (channels::SetFivrConfig(fivr, &mailboxStatus) != channels::kOcSuccess ||
            mailboxStatus != 0) {
            hal::Trace("SetFivrConfig error!!! error code:0x%x \n", mailboxStatus);
        }
    }

    channels::VfSettings vf;
    if (!ReadVfSettings(domain, 0, &vf, kGetError)) {
        status.result = kResultFailed;
        return;
    }
    const VoltageScale& scale = Domain().scale;
    for (uint32_t n = 0; n < pairs; ++n) {
        const VoltageSubItemPair pair = PairAt(status, n);
        if (pair.index == kSubItemListEnd)
            break;
        hal::Trace(scale.pairTrace, pair.index, pair.value);
        switch (static_cast<int32_t>(pair.index)) {
            case kSubItemOffset:
                vf.VoltageOffset = static_cast<int16_t>(pair.value - scale.offsetBias);
                break;
            case kSubItemTarget:
                vf.VoltageTarget =
                    static_cast<uint16_t>(pair.value == 0 ? 0 : pair.value + scale.targetBase);
                break;
            case kSubItemMode:
                vf.VoltageTargetMode = static_cast<uint8_t>(pair.value);
                break;
            default:
                break;
        }
    }
    TraceVfSettings(kVfSettingsToWrite, vf);

    // With limited overclocking bins the processor takes a target only in override mode.
    const uint64_t flexRatio = hal::ReadMsr(MSR_FLEX_RATIO);
    if (!hal::MsrLastAccessCompleted()) {
        status.result = kResultFailed;  // which bins the part has is not known
        return;
    }
    if (!OverclockingUnlimited(flexRatio) && vf.VoltageTargetMode == 0)
        vf.VoltageTarget = 0;

    status.result = WriteVfSettings(vf,
                                    "C_GROUP3_CPU_INTERNAL_VOLTAGE::SetInternalVoltage error!!! "
                                    "error code:0x%x \n")
                        ? kResultDone
                        : kResultFailed;
}

}  // namespace items
