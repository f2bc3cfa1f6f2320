// The catalogue: every group's chain as the ordered list of its family tables, and the fixed
// order in which attach runs the groups. A new family is one table in its own file and one
// line here, at its place in the creation order.
#include "chains.h"
#include "families.h"

namespace items {
namespace {

template <uint32_t Group, int32_t Value>
struct GroupHeaderTable {
    static constexpr ItemDef kDefs[] = {GroupHeader<Group, Value>()};
    static constexpr ItemTable kTable = kDefs;
};

template <uint32_t Group, int32_t Value>
constexpr const ItemTable* Header = &GroupHeaderTable<Group, Value>::kTable;

constexpr const ItemTable* kGroup00[] = {
    Header<0x00, 0>,
    &kLibraryFlagItems,
};

constexpr const ItemTable* kGroup03[] = {
    Header<0x03, 0>,
    &kOcFieldItems,          // AP data and settings fields
    &kBaseClockItems,        // "BCLK Frequency"
    &kGraphicsRatioItems,    // "CPU Graphics Frequency"; the graphics-present flag
    &kCoreRatioItems,        // core selects, then the ratios
    &kCacheRatioItems,       // ring ratio
    &kAvxOffsetItems,        // AVX ratio offset
    &kInternalVoltageItems,  // the four mailbox voltage domains
    &kBoardVoltageItems,     // VRM and auxiliary rails, DDR5 PMICs
    &kAiSetupFieldItems,     // "KELTAiSetup" fields, read by the V/F points
    &kVfPointItems,          // last: they read the fields before them
};

constexpr const ItemTable* kGroup04[] = {
    Header<0x04, 0x18>,
    &kFanControlItems,
};

constexpr const ItemTable* kGroup06[] = {
    Header<0x06, 3>,
    &kSensorItems,
};

constexpr const ItemTable* kGroup09[] = {
    Header<0x09, 1>,
    &kOcProfileItems,
};

constexpr const ItemTable* kGroup0B[] = {
    Header<0x0B, 3>,
    &kTurboProfileFieldItems,   // 0x0B24FF00, 0x0B24FF16
    &kPerformanceProfileItems,  // "System Performance", "Set Turbo Profile"
    &kPlatformOptionItems,      // "Intel(R) SpeedStep(tm)" to "Hot Plug 6"
    &kPowerSaveCStateItems,     // "Set Power Save C-state"
    &kPowerLimitFieldItems,     // 0x0B24FF84 to 0x0B24FF8C
    &kPowerLimitItems,          // package power and the power limits
    &kAiOptimizedFieldItems,    // 0x0B24FF8D, 0x0B24FF8E
    &kAiOptimizedItems,         // "Set AI Optimized"
};

constexpr const ItemTable* kGroup0E[] = {
    Header<0x0E, 3>,
    &kVrmControlItems,
};

constexpr const ItemTable* kGroup10[] = {
    Header<0x10, 0>,
    &kBootItems,
};

constexpr const ItemTable* kGroup11[] = {
    Header<0x11, 0>,
};

// Group 0x13 has no header item.
constexpr const ItemTable* kGroup13[] = {
    &kLightingItems,
};

}  // namespace

constexpr ItemChain kGroup00Chain{0x00, kGroup00};
constexpr ItemChain kGroup03Chain{0x03, kGroup03};
constexpr ItemChain kGroup04Chain{0x04, kGroup04};
constexpr ItemChain kGroup06Chain{0x06, kGroup06};
constexpr ItemChain kGroup09Chain{0x09, kGroup09};
constexpr ItemChain kGroup0BChain{0x0B, kGroup0B};
constexpr ItemChain kGroup0EChain{0x0E, kGroup0E};
constexpr ItemChain kGroup10Chain{0x10, kGroup10};
constexpr ItemChain kGroup11Chain{0x11, kGroup11};
constexpr ItemChain kGroup13Chain{0x13, kGroup13};

namespace {

constinit const ItemChain kAttachOrder[] = {
    kGroup00Chain, kGroup03Chain, kGroup04Chain, kGroup06Chain, kGroup09Chain,
    kGroup0BChain, kGroup0EChain, kGroup10Chain, kGroup11Chain, kGroup13Chain,
};

}  // namespace

std::span<const ItemChain> AttachOrder() {
    return kAttachOrder;
}

}  // namespace items
