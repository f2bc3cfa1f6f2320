// Group 0x09: overclocking profile.
#include "chains.h"
#include "oc_profile.h"

namespace items {
namespace {

// Null entries hold places 2 and 4, which keeps "Memory EPP" at index 5. std::size counts them
// too, so the item's count comes out as 6.
constexpr const char* kAiOverclockingOptions[] = {"Auto",    "Manual", nullptr,
                                                  "Profile", nullptr,  "Memory EPP"};

// "VARSTORE_OCMR_SETTINGS_NAME" bytes: overclocking mode at 0, ratio mode at 55.
constexpr uint32_t kAiOverclockingOffset = 0;
constexpr uint32_t kCustomRatioOffset = 55;

// Each item names its field by width and byte offset, here one byte at 55 and one at 0.
constexpr ItemDef kGroup09[] = {
    GroupHeader<0x09, 1>(),
    PublicItem<0x09060001, C_CUSTOM_RATIO_SETTING, 1, kCustomRatioOffset>(
        {.name = "Customized ratio setting", .flags = kFlagHostAuxiliary, .count = 4}),
    PublicItem<0x09080000, C_AI_OVERCLOCKING, 1, kAiOverclockingOffset>(
        {.name = "AI Overclocking",
         .count = std::size(kAiOverclockingOptions),
         .options = kAiOverclockingOptions}),
};

}  // namespace

const ItemChain kGroup09Chain = kGroup09;

}  // namespace items
