#include "cache_ratio.h"

#include "cpu_registers.h"
#include "families.h"
#include "msr.h"
#include "oc_mailbox.h"
#include "trace.h"
#include "vf_settings.h"

namespace items {
namespace {

constexpr int32_t kRingMinimumRatio = 8;

constexpr ItemDef kCacheRatio[] = {
    PublicItem<kCacheRatioId, C_RING_RATIO_ITEM>({.name = "CPU Cache Ratio",
                                                  .minimum = PackMinimum(kRingMinimumRatio, 0),
                                                  .step = 1,
                                                  .count = 76}),
};

}  // namespace

constinit const ItemTable kCacheRatioItems = kCacheRatio;

C_RING_RATIO_ITEM::C_RING_RATIO_ITEM(const ItemDescriptor& descriptor) : Item(descriptor) {
    hal::Trace("C_RING_RATIO_ITEM::Constructor Start...\n");
    channels::OcCapabilities caps{};
    caps.Domain = channels::kOcDomainCache;
    uint32_t status = 0;
    channels::GetOcCapabilities(&caps, &status);  // a failed read leaves the zeroed record
    if (caps.RatioSupported == 0) {
        AddFlags(ITEM_INTERNAL);
        return;
    }
    m_item_descriptor.minimum = kRingMinimumRatio;
    const int32_t highest =
        OverclockingUnlimited(hal::ReadMsr(MSR_FLEX_RATIO))
            ? caps.MaxRatio
            : static_cast<int32_t>(hal::ReadMsr(MSR_RING_RATIO_LIMIT) & kRingRatioMask);
    m_item_descriptor.count = highest - kRingMinimumRatio + 1;
    if (m_item_descriptor.count <= 0)
        m_item_descriptor.count = 1;  // a maximum below 8 still leaves the one value of 8
    hal::Trace("C_RING_RATIO_ITEM::Constructor End...\n");
}

void C_RING_RATIO_ITEM::GetItem(ItemStatus& status) {
    const auto ratio = static_cast<int32_t>(hal::ReadMsr(MSR_RING_RATIO_LIMIT) & kRingRatioMask);
    // A maximum ring ratio below the item's minimum reads as its lowest value, not negative.
    status.value = ratio > Minimum() ? ratio - Minimum() : 0;
    status.result = kResultDone;
}

void C_RING_RATIO_ITEM::SetItem(ItemStatus& status) {
    // 64 bits: a value near the int32 limit plus the minimum must not overflow.
    const int64_t requested = int64_t{status.value} + Minimum();
    // The ratio fields of MSR 0x620 hold 7 bits: refuse what they cannot hold before anything
    // is written.
    if (status.value < 0 || requested > static_cast<int64_t>(kRingRatioMask)) {
        status.result = kResultFailed;
        return;
    }
    const auto ratio = static_cast<uint8_t>(requested);
    uint64_t limits = hal::ReadMsr(MSR_RING_RATIO_LIMIT);
    // Written back over a read the processor refused, the other fields would be zeros.
    if (!hal::MsrLastAccessCompleted()) {
        status.result = kResultFailed;
        return;
    }
    limits &= ~(kRingRatioMask | kRingRatioMask << kRingMinimumShift);
    limits |= uint64_t{ratio} | uint64_t{ratio} << kRingMinimumShift;
    hal::WriteMsr(MSR_RING_RATIO_LIMIT, limits);

    // Test the status as well as the code: a refused read leaves a zeroed record, and writing
    // it back would wipe the ring's voltage target and offset.
    channels::VfSettings vf;
    if (!ReadVfSettings(channels::kOcDomainCache, 0, &vf,
                        "[C_RING_RATIO_ITEM::SetItem]C_GROUP3_CPU_INTERNAL_VOLTAGE::"
                        "GetInternalVoltage error!!! error code:0x%x \n")) {
        status.result = kResultFailed;
        return;
    }
    vf.MaxOcRatio = ratio;
    status.result = WriteVfSettings(vf,
                                    "[C_RING_RATIO_ITEM::SetItem]C_GROUP3_CPU_INTERNAL_VOLTAGE::"
                                    "SetInternalVoltage error!!! error code:0x%x \n")
                        ? kResultDone
                        : kResultFailed;
}

}  // namespace items
