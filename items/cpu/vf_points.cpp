#include "vf_points.h"

#include <cstring>

#include "ai_setup_fields.h"
#include "core_ratios.h"
#include "families.h"
#include "internal_voltages.h"
#include "oc_mailbox.h"
#include "trace.h"
#include "vf_settings.h"

namespace items {
namespace {

uint8_t g_vfPointCount = 0;

// V/F point voltage value: the offset + 999 mV.
constexpr int32_t kOffsetBias = 999;
// Maximum ratio of the last point (V/F point 11 of domain 0): command 0x10, parameter 2 = 11.
constexpr uint32_t kLastPointRatioCommand = 0x000B0010;
constexpr uint8_t kLastPointIndex = 10;

uint8_t SelectedPoint() {
    return static_cast<uint8_t>(ReadField(&g_itemSlot<kVfPointSelectId>));
}

// Selection S addresses mailbox V/F point S + 1 of the IA cores (point 0 is the domain's own).
uint8_t CurvePoint(uint8_t selected) {
    return static_cast<uint8_t>(selected + 1);
}

constexpr ItemDef kVfPoints[] = {
    PublicItem<kVfPointSelectId, C_VF_POINT_ITEM>(
        {.name = "V/F Point Select", .flags = kFlagHostAuxiliary}),
    PublicItem<kVfPointDefaultId, C_VF_POINT_ITEM>(
        {.name = "V/F Point Default", .flags = kFlagHostAuxiliary}),
    PublicItem<kVfPointVoltageId, C_VF_POINT_ITEM>(
        {.name = "V/F Point Voltage", .flags = kFlagHostAuxiliary, .count = 1499}),
};

}  // namespace

constinit const ItemTable kVfPointItems = kVfPoints;

void ForgetVfPointCount() {
    g_vfPointCount = 0;
}

C_VF_POINT_ITEM::C_VF_POINT_ITEM(const ItemDescriptor& descriptor) : Item(descriptor) {
    if (Id() == kVfPointSelectId) {
        m_item_descriptor.count = kVfPointCount;
        g_vfPointCount = kVfPointCount;
    }
}

void C_VF_POINT_ITEM::GetItem(ItemStatus& status) {
    switch (Id()) {
        case kVfPointSelectId:
            status.value = m_selected;
            status.result = kResultDone;
            return;
        case kVfPointVoltageId: {
            const uint8_t point = SelectedPoint();
            if (point >= g_vfPointCount)
                return;  // left as it was: the entry wrapper reports the invalid status
            channels::VfSettings vf;
            if (!ReadVfSettings(channels::kOcDomainIaCores, CurvePoint(point), &vf, nullptr)) {
                status.result = kResultFailed;
                return;
            }
            status.value = vf.VoltageOffset + kOffsetBias;
            status.result = kResultDone;
            return;
        }
        case kVfPointDefaultId:
            GetDefault(status);
            return;
        default:
            status.result = kResultFailed;
            return;
    }
}

void C_VF_POINT_ITEM::GetDefault(ItemStatus& status) {
    // Four words go to the host's buffer: refuse one that cannot hold them.
    if (status.buffer == nullptr || status.bufferSize < kVfPointDefaultBytes) {
        status.result = kResultBufferTooSmall;
        return;
    }
    const uint8_t point = SelectedPoint();
    int32_t target = 0;
    int32_t ratio = 0;
    if (point < g_vfPointCount) {
        if (point < kLastPointIndex) {
            target = ReadField(kVfPointTargetFields[point]);
            ratio = ReadField(kVfPointRatioFields[point]);
        } else {
            target = ReadField(kVfPointLastTargetField);
            uint32_t data = 0;
            uint32_t mailboxStatus = 0;
            const uint32_t code = channels::OcMailboxRead(
                channels::kOcInterfaceMsr, kLastPointRatioCommand, &data, &mailboxStatus);
            ratio =
                channels::OcSucceeded(code, mailboxStatus) ? static_cast<int32_t>(data & 0xFF) : 0;
        }
    }
    hal::Trace("TargetVolt  : %d\n", target);
    hal::Trace("FuseRatio  : %d\n", ratio);
    const uint32_t words[] = {kCoreVoltageId, static_cast<uint32_t>(target), kPerformanceRatioId,
                              static_cast<uint32_t>(ratio)};
    static_assert(sizeof(words) == kVfPointDefaultBytes);
    std::memcpy(status.buffer, words, sizeof(words));
    status.result = kResultDone;
}

void C_VF_POINT_ITEM::SetItem(ItemStatus& status) {
    if (Id() == kVfPointSelectId) {
        m_selected = static_cast<uint8_t>(status.value);
        status.result = kResultDone;
        return;
    }
    status.result = kResultDone;
    if (Id() != kVfPointVoltageId)
        return;
    const uint8_t point = SelectedPoint();
    if (point >= g_vfPointCount)
        return;
    // Values 0 to count - 1 stand for -999 to +499 mV; anything else is refused unsent.
    if (status.value < 0 || status.value >= m_item_descriptor.count) {
        status.result = kResultFailed;
        return;
    }
    channels::VfSettings vf;
    if (!ReadVfSettings(channels::kOcDomainIaCores, CurvePoint(point), &vf, nullptr)) {
        status.result = kResultFailed;
        return;
    }
    // The point takes only its offset: ratio, mode and target go as 0.
    channels::VfSettings offsetOnly{};
    offsetOnly.Domain = channels::kOcDomainIaCores;
    offsetOnly.VfPoint = CurvePoint(point);
    offsetOnly.VoltageOffset = static_cast<int16_t>(status.value - kOffsetBias);
    hal::Trace("VoltageOffset  : %d\n", int32_t{offsetOnly.VoltageOffset});
    if (!WriteVfSettings(offsetOnly, nullptr))
        status.result = kResultFailed;
}

}  // namespace items
