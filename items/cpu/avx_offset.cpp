#include "avx_offset.h"

#include "families.h"
#include "oc_mailbox.h"
#include "trace.h"

namespace items {
namespace {

constexpr int32_t kAvxOffsetHighest = 30;

bool ReadAvxOffsetWord(uint32_t* data) {
    *data = 0;  // data 0 asks for the offset
    uint32_t status = 0;
    const uint32_t code = channels::OcMailboxRead(channels::kOcInterfaceMsr,
                                                  channels::kOcAvxOffsetCommand, data, &status);
    return channels::OcSucceeded(code, status);
}

int32_t AvxOffsetOf(uint32_t data) {
    return static_cast<int32_t>((data & channels::kOcAvxOffsetMask) >> channels::kOcAvxOffsetShift);
}

constexpr ItemDef kAvxOffset[] = {
    PublicItem<kAvxOffsetId, C_AVX_OFFSET_ITEM>(
        {.name = "AVX Offset", .flags = kFlagAdvanced, .step = 1, .count = kAvxOffsetHighest + 1}),
};

}  // namespace

constinit const ItemTable kAvxOffsetItems = kAvxOffset;

C_AVX_OFFSET_ITEM::C_AVX_OFFSET_ITEM(const ItemDescriptor& descriptor) : Item(descriptor) {
    uint32_t data = 0;
    if (ReadAvxOffsetWord(&data))
        m_item_descriptor.defaultValue = AvxOffsetOf(data);
}

void C_AVX_OFFSET_ITEM::GetItem(ItemStatus& status) {
    hal::Trace("C_AVX_OFFSET_ITEM::GetItem\n");
    uint32_t data = 0;
    if (!ReadAvxOffsetWord(&data)) {
        status.result = kResultFailed;
        return;
    }
    status.value = AvxOffsetOf(data);
    status.result = kResultDone;
}

void C_AVX_OFFSET_ITEM::SetItem(ItemStatus& status) {
    hal::Trace("C_AVX_OFFSET_ITEM::SetItem\n");
    // Bits 9:5 hold 0 to 31 and the item's range ends at 30; anything else would spill into
    // the bits above the field.
    uint32_t data = 0;
    if (status.value < 0 || status.value > kAvxOffsetHighest || !ReadAvxOffsetWord(&data)) {
        status.result = kResultFailed;
        return;
    }
    data = (data & ~channels::kOcAvxOffsetMask) | static_cast<uint32_t>(status.value)
                                                      << channels::kOcAvxOffsetShift;
    uint32_t mailboxStatus = 0;
    const uint32_t code = channels::OcMailboxWrite(
        channels::kOcInterfaceMsr, channels::kOcAvxOffsetCommand, data, &mailboxStatus);
    status.result = channels::OcSucceeded(code, mailboxStatus) ? kResultDone : kResultFailed;
}

}  // namespace items
