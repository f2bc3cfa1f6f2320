// An item library for the tool's tests: the real framework with a catalogue of its own, one
// item of each kind of value the tool converts (ratios, kHz, mV with and without a scale
// byte, watts, sensor readings, options with unnamed entries), under the ids the tool's
// table knows. Values are held in memory, so a set and the read-back after it agree.
#include "registration.h"

namespace items {
namespace {

class HeldValueItem : public Item {
  public:
    explicit HeldValueItem(const ItemDescriptor& d) : Item(d), m_value(d.defaultValue) {}
    void GetItem(ItemStatus& status) override {
        status.value = m_value;
        status.result = kResultDone;
    }
    void SetItem(ItemStatus& status) override {
        m_value = status.value;
        status.result = kResultDone;
    }

  private:
    int32_t m_value;
};

constexpr const char* kFastBootOptions[] = {"Disabled", "Auto"};
constexpr const char* kAiOverclockingOptions[] = {"Auto",    "Manual", nullptr,
                                                  "Profile", nullptr,  "Memory EPP"};

constexpr ItemDef kCpu[] = {
    PublicItem<0x03010011, HeldValueItem>({.name = "BCLK Frequency",
                                           .flags = kFlagAdvanced,
                                           .defaultValue = 6000,
                                           .minimum = PackMinimum(40000, 0xFF),
                                           .step = 10,
                                           .count = 49801}),
    PublicItem<0x03060013, HeldValueItem>({.name = "Performance Core Ratio",
                                           .defaultValue = 47,
                                           .minimum = PackMinimum(8),
                                           .step = 1,
                                           .count = 76}),
    PublicItem<0x03020032, HeldValueItem>({.name = "Memory Controller Voltage",
                                           .defaultValue = 18,
                                           .minimum = PackMinimum(100000, 0xFE),
                                           .step = 625,
                                           .count = 161}),
    PublicItem<0x03020027, HeldValueItem>({.name = "Actual VRM Core Voltage",
                                           .defaultValue = 127,
                                           .minimum = PackMinimum(-635),
                                           .step = 5,
                                           .count = 255}),
};
constexpr ItemDef kMonitor[] = {
    PublicItem<0x06030012, FlagItem, 455>(
        {.name = "CPU", .flags = kFlagReadOnly, .defaultValue = 750, .lower = 0, .upper = 1000}),
    PublicItem<0x06040013, FlagItem, 1200>({.name = "CPU Fan", .flags = kFlagReadOnly}),
};
constexpr ItemDef kProfile[] = {
    PublicItem<0x09080000, HeldValueItem>(
        {.name = "AI Overclocking", .options = kAiOverclockingOptions}),
};
constexpr ItemDef kPower[] = {
    PublicItem<0x0B060081, HeldValueItem>(
        {.name = "PPT Limit[W]", .flags = kFlagAdvanced, .step = 1, .count = 4096}),
};
constexpr ItemDef kBoot[] = {
    PublicItem<0x10080003, HeldValueItem>({.name = "Fast Boot", .options = kFastBootOptions}),
};

constinit const ItemChain kFixtureOrder[] = {
    {0x03, kCpu}, {0x06, kMonitor}, {0x09, kProfile}, {0x0B, kPower}, {0x10, kBoot},
};

}  // namespace

// Replaces the library's own attach order: the catalogue's object is not linked.
std::span<const ItemChain> AttachOrder() {
    return kFixtureOrder;
}

}  // namespace items
