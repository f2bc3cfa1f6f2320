#include "graphics_ratio.h"

#include "families.h"
#include "oc_fields.h"
#include "oc_mailbox.h"
#include "pci_config.h"
#include "physical_memory.h"
#include "trace.h"
#include "vf_settings.h"

namespace items {
namespace {

// Graphics frequency page of the processor: the current ratio request (0xFF when none) and
// the ratio the firmware set up, used as fallback and default.
constexpr uint32_t kGraphicsRatioRequest = 0xFEDC5994;
constexpr uint32_t kGraphicsRatioDefault = 0xFEDC5998;
constexpr uint8_t kNoRatioRequest = 0xFF;

uint8_t g_integratedGraphics = 0;

constexpr ItemDef kGraphicsRatio[] = {
    PublicItem<kGraphicsRatioId, GT_RATIO_ITEM>({.name = "CPU Graphics Frequency",
                                                 .flags = kFlagAdvanced,
                                                 .minimum = PackMinimum(1, 0x02),
                                                 .step = 1,
                                                 .count = 60}),
};

}  // namespace

constinit const ItemTable kGraphicsRatioItems = kGraphicsRatio;

uint8_t IntegratedGraphicsFlag() {
    return g_integratedGraphics;
}

void ForgetIntegratedGraphicsFlag() {
    g_integratedGraphics = 0;
}

GT_RATIO_ITEM::GT_RATIO_ITEM(const ItemDescriptor& descriptor) : Item(descriptor) {
    hal::Trace("GT_RATIO_ITEM::Constructor Start...\n");
    hal::ProbeIgdEnabled(&g_integratedGraphics);
    uint16_t vendor = 0xFFFF;
    hal::ReadIgdVendorId(&vendor);
    if (vendor != hal::kIgdPresentVendorId) {
        AddFlags(ITEM_INTERNAL);
        return;
    }
    uint8_t fallback = 0;
    if (hal::ReadPhysicalByte(kGraphicsRatioDefault, &fallback) == hal::kSuccess)
        m_item_descriptor.defaultValue = fallback - 1;

    channels::OcCapabilities caps{};
    caps.Domain = channels::kOcDomainGraphics;
    uint32_t status = 0;
    channels::GetOcCapabilities(&caps, &status);  // a failed read leaves the zeroed record
    if (caps.RatioSupported == 0) {
        AddFlags(kFlagHostAuxiliary);
    } else {
        // A maximum of 0 still leaves one value.
        m_item_descriptor.count = caps.MaxRatio != 0 ? caps.MaxRatio : 1;
    }
    hal::Trace("GT_RATIO_ITEM::Constructor End...\n");
}

void GT_RATIO_ITEM::GetItem(ItemStatus& status) {
    channels::VfSettings vf;
    if (!ReadVfSettings(channels::kOcDomainGraphics, 0, &vf,
                        "[GT_RATIO_ITEM::GetItem]C_GROUP3_CPU_INTERNAL_VOLTAGE::GetInternalVoltage "
                        "error!!! error code:0x%x \n")) {
        status.result = kResultFailed;
        return;
    }
    uint8_t ratio = vf.MaxOcRatio;
    if (ratio == 0) {
        // No ratio set through the mailbox: the current request, else the firmware's ratio.
        if (hal::ReadPhysicalByte(kGraphicsRatioRequest, &ratio) != hal::kSuccess ||
            (ratio == kNoRatioRequest &&
             hal::ReadPhysicalByte(kGraphicsRatioDefault, &ratio) != hal::kSuccess)) {
            status.result = kResultFailed;
            return;
        }
    }
    hal::Trace("[GT_RATIO_ITEM::GetItem]pStatus->value = %d \n", ratio);
    status.value = ratio - 1;
    status.result = kResultDone;
}

void GT_RATIO_ITEM::SetItem(ItemStatus& status) {
    // The host's value is the ratio less one; unsigned, so the int32 limit wraps (only the
    // low byte reaches the processor) instead of overflowing.
    const int32_t requested = status.value;
    const auto ratio = static_cast<int32_t>(static_cast<uint32_t>(requested) + 1u);
    channels::VfSettings vf;
    if (!ReadVfSettings(channels::kOcDomainGraphics, 0, &vf,
                        "[GT_RATIO_ITEM::SetItem]C_GROUP3_CPU_INTERNAL_VOLTAGE::GetInternalVoltage "
                        "error!!! error code:0x%x \n")) {
        status.result = kResultFailed;
        return;
    }
    vf.MaxOcRatio = static_cast<uint8_t>(ratio);
    if (!WriteVfSettings(
            vf,
            "[GT_RATIO_ITEM::SetItem]C_GROUP3_CPU_INTERNAL_VOLTAGE::SetInternalVoltage "
            "error!!! error code:0x%x \n")) {
        status.result = kResultFailed;
        return;
    }
    hal::WritePhysicalByte(kGraphicsRatioRequest, static_cast<uint8_t>(ratio));
    // The firmware field keeps the ratio for the next boot only when the caller asked to store.
    status.operation |= kOperationApply;
    status.value = ratio;
    if (kGraphicsRatioField)
        kGraphicsRatioField->SetItem(status);
    status.value = requested;
    hal::Trace("[GT_RATIO_ITEM::SetItem]pStatus->value = %X \n", status.value);
    status.result = kResultDone;
}

}  // namespace items
