/*
 * Holds one value in memory and turns a turbo profile request into two stored fields, the profile
 * number and its "is zero" flag. Both writes reuse the caller's record, so their order matters.
 */
#include "oc_profiles.h"

#include "package_power.h"
#include "registration.h"
#include "trace.h"

namespace items {
namespace {

constexpr int32_t kTurboProfileMask = 0xF;

}  // namespace

void C_SYSTEM_PERFORMANCE::GetItem(ItemStatus& status) {
    status.value = value;
    status.result = kResultDone;
}

void C_SYSTEM_PERFORMANCE::SetItem(ItemStatus& status) {
    // The narrowing drops everything above bit 7: 256 reads back as 0.
    value = static_cast<uint8_t>(status.value);
    status.result = kResultDone;
}

C_TURBO_PROFILE::C_TURBO_PROFILE(const ItemDescriptor& descriptor) : Item(descriptor) {
    hal::Trace("C_TURBO_PROFILE::C_TURBO_PROFILE\n");
}

void C_TURBO_PROFILE::GetItem(ItemStatus& status) {
    hal::Trace("C_TURBO_PROFILE::GetItem\n");
    status.value = 1;
    status.result = kResultDone;
}

void C_TURBO_PROFILE::SetItem(ItemStatus& status) {
    hal::Trace("C_TURBO_PROFILE::SetItem\n");
    if (status.operation & kOperationStore) {
        status.value &= kTurboProfileMask;
        status.operation |= kOperationStore;
        g_itemSlot<kTurboProfileField>->SetItem(status);
        // Computed after the number is stored, because it overwrites the value that store needs.
        // Profile 3 gives 0, profile 0 gives 1.
        status.value = status.value == 0 ? 1 : 0;
        status.operation |= kOperationStore;
        g_itemSlot<kTurboProfileIsZeroField>->SetItem(status);
    }
    hal::Trace("apply TURBO_PROFILE_SETTINGS Done\n");
    status.result = kResultDone;
}

}  // namespace items
