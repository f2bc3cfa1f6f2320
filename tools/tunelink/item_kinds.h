// What the tool knows about items beyond their descriptors: the unit a value is written in
// and when a set takes effect. One table by item id (or group and type), first match wins;
// docs/tunelink.md lists it for users.
#pragma once

#include <cstdint>
#include <string>

#include "values.h"

namespace tools {

enum class Effect : uint8_t {
    Unknown,    // not in the table
    Now,        // every set changes the running hardware at once, whatever the operation bits
    NowOrBoot,  // --apply changes the running hardware, --store the setting for the next boot
    NowAndBoot,  // every set changes the running hardware; --store also the next boot's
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

// The core ratio items: the item library stages a ratio per core chosen through the group's
// select item and commits what was staged when the select holds kCommitSelection. The
// performance cores have an item that reports the firmware's default ratio per core.
struct CoreGroupItems {
    const char* cores;  // "performance", "efficient"
    uint32_t ratio;
    uint32_t select;
    uint32_t defaultRatio;  // 0: none
};
inline constexpr CoreGroupItems kCoreGroups[] = {
    {"performance", 0x03060013, 0x030600F0, 0x030600F9},
    {"efficient", 0x03060015, 0x030600F5, 0},
};
inline constexpr int32_t kCommitSelection = 0xFF;
// The ratio limit MSRs 0x1AD and 0x650 hold one byte per selection index 0 to 7.
inline constexpr int32_t kMaxCoreSelections = 8;

// "now", "now/boot", "now+boot", "boot", "read", "select" or "".
const char* EffectText(Effect effect);

// Whether a set with these operation bits changes the running hardware.
bool ChangesHardwareNow(Effect effect, uint32_t operation);
// Whether a set with these operation bits changes the stored setting.
bool ChangesStoredSetting(Effect effect, uint32_t operation);

// The operation bits a set passes when the user names none: what the effect calls for
// (now: apply 0x2, boot: store 0x1, now/boot and now+boot: both; 0 for the rest).
uint32_t OperationFor(Effect effect);

// What a set with these bits changes, for the confirmation: "the running hardware", "the
// stored setting", "the running hardware and the stored setting", or "" for nothing.
std::string ChangesText(Effect effect, uint32_t operation);

// How a set's read-back is judged against what was asked.
enum class ReadBack : uint8_t {
    Exact,    // the item reports what was set
    Clamped,  // the hardware limits the value by design ("PPT Limit[W]": the part's maximum)
    Other,    // the item's get reports something other than what a set takes
};
ReadBack ReadBackOf(uint32_t id);

// The device an item's get and set reach, for the line that reports a failure.
const char* DeviceOf(uint32_t id);

// Bytes of the firmware-variable field behind an item whose descriptor gives no range; 0 when
// the descriptor's range is the check (or the tool knows no field).
uint32_t FieldBytesOf(uint32_t id);

}  // namespace tools
