// What the tool knows about items beyond their descriptors: the unit a value is written in
// and when a set takes effect. One table by item id (or group and type), first match wins;
// docs/tunelink.md lists it for users.
#pragma once

#include <cstdint>

#include "values.h"

namespace tools {

enum class Effect : uint8_t {
    Unknown,    // not in the table
    Now,        // every set changes the running hardware at once, whatever the operation bits
    NowOrBoot,  // --apply changes the running hardware, --store the setting for the next boot
    NextBoot,   // a stored setting: the firmware uses it at the next boot
    ReadOnly,   // sensors and reported values; a set changes nothing
    Selection,  // chooses what another item works on; changes no hardware itself
};

// The exponent of the descriptor's scale byte (bits 31-24 of `minimum`, signed): rails whose
// descriptor counts in hundredths of a millivolt carry 0xFE.
inline constexpr int8_t kExponentFromScale = INT8_MIN;

struct ItemKind {
    Quantity quantity = Quantity::None;
    ValueForm form = ValueForm::Index;
    int8_t exponent = 0;  // base-unit value = physical * 10^exponent
    Effect effect = Effect::Unknown;
};

ItemKind KindOf(uint32_t id);

// "now", "now/boot", "boot", "read", "select" or "".
const char* EffectText(Effect effect);

// Whether a set with these operation bits changes the running hardware.
bool ChangesHardwareNow(Effect effect, uint32_t operation);

}  // namespace tools
