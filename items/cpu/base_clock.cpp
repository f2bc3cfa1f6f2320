#include "base_clock.h"

#include "cpu_registers.h"
#include "families.h"
#include "msr.h"
#include "oc_mailbox.h"
#include "trace.h"

namespace items {
namespace {

// A base clock of 0 from the mailbox means the processor runs the stock 100 MHz.
constexpr uint32_t kStockBaseClockKhz = 100000;

// 40000 + index x 10 kHz, 40 to 538 MHz; the settings field it is bound to is never used.
constexpr ItemDef kBaseClock[] = {
    PublicItem<kBaseClockId, C_OCMR_ITEM_BCLK, VariableField{.offset = 1, .size = 4}>(
        {.name = "BCLK Frequency",
         .flags = kFlagAdvanced,
         .defaultValue = 6000,
         .minimum = PackMinimum(40000, 0xFF),
         .step = 10,
         .count = 49801}),
};

}  // namespace

constinit const ItemTable kBaseClockItems = kBaseClock;

C_OCMR_ITEM_BCLK::C_OCMR_ITEM_BCLK(const ItemDescriptor& descriptor, VariableField field)
    : OcSettingsItem(descriptor, field) {
    hal::Trace("C_OCMR_ITEM_BCLK::C_OCMR_ITEM_BCLK");
    if (Id() == kBaseClockId && !OverclockingUnlimited(hal::ReadMsr(MSR_FLEX_RATIO)))
        AddFlags(kFlagBclkLocked);
}

void C_OCMR_ITEM_BCLK::GetItem(ItemStatus& status) {
    uint32_t data = 0;
    uint32_t mailboxStatus = 0;
    const uint32_t code = channels::OcMailboxRead(
        channels::kOcInterfaceMsr, channels::kOcReadBaseClockCommand, &data, &mailboxStatus);
    hal::Trace("Status:%x, MailBoxReadStatus:%x, data:%x.", code, mailboxStatus, data);
    // Only bits 19:0 are the frequency: mask before taking 0 as the stock clock, and refuse
    // what the item cannot show rather than report 100 MHz.
    data &= channels::kOcBaseClockMask;
    if (data == 0)
        data = kStockBaseClockKhz;
    const auto lowest = static_cast<uint32_t>(Minimum());
    const uint32_t highest =
        lowest + static_cast<uint32_t>(Step()) * static_cast<uint32_t>(m_item_descriptor.count - 1);
    if (!channels::OcSucceeded(code, mailboxStatus) || data < lowest || data > highest) {
        status.result = kResultFailed;
        return;
    }
    status.value = static_cast<int32_t>((data - lowest) / static_cast<uint32_t>(Step()));
    hal::Trace("GetItem pStatus->value = %d\n", status.value);
    status.result = kResultDone;
}

void C_OCMR_ITEM_BCLK::SetItem(ItemStatus& status) {
    hal::Trace("C_OCMR_ITEM_BCLK::SetItem:");
    hal::Trace("pStatus->value = %d\n", status.value);
    if (Id() != kBaseClockId) {
        status.result = kResultDone;
        return;
    }
    // Indexes outside the descriptor's range would send a clock the field cannot hold.
    if (status.value < 0 || status.value >= m_item_descriptor.count) {
        status.result = kResultFailed;
        return;
    }
    const uint32_t data = static_cast<uint32_t>(status.value) * static_cast<uint32_t>(Step()) +
                          static_cast<uint32_t>(Minimum());
    hal::Trace("Data32 = %d\n", data);
    uint32_t mailboxStatus = 0;
    const uint32_t code = channels::OcMailboxWrite(
        channels::kOcInterfaceMsr, channels::kOcWriteBaseClockCommand, data, &mailboxStatus);
    hal::Trace("Status:%x, MailBoxReadStatus:%x.", code, mailboxStatus);
    status.result = channels::OcSucceeded(code, mailboxStatus) ? kResultDone : kResultFailed;
}

}  // namespace items
