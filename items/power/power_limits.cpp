/*
 * Serves the package power items: a power-saving mode, a limit in watts, the measured power and a
 * flag for the limits in force. Each item object loads the firmware's default limits and the
 * part's power-saving limit when it is built, and settles whether the stored mode may stay on.
 * After that, reads and writes are switched on the item id and go to the RAPL registers through
 * rapl.h. Setting the mode is passed on to the limit item, so the registers are programmed by one
 * path for both. Energy samples live in the object, so a power reading depends on the one before
 * it.
 */
#include "power_limits.h"

#include <iterator>
#include <span>

#include "cpu/cpu_registers.h"
#include "families.h"
#include "msr.h"
#include "os/os.h"
#include "rapl.h"
#include "trace.h"

namespace items {
namespace {

// Serves both as the sleep and as the divisor of the first measurement, so it has to stay in
// milliseconds.
constexpr uint32_t kFirstSampleMs = 1000;

// The record starts zeroed and its result is not looked at, so a field that leaves the value alone
// reads as 0.
int32_t FieldValue(Item* field) {
    ItemStatus status{};
    field->GetItem(status);
    return status.value;
}

void StoreField(Item* field, int32_t value) {
    ItemStatus status{};
    status.value = value;
    status.operation = kOperationStore;
    field->SetItem(status);
}

// The power-saving limit of each known part, searched first row first.
struct CtdpOptimizeRow {
    uint8_t performanceCores;
    uint8_t efficientCores;
    uint16_t tdp;             // watts
    uint32_t optimizedLimit;  // watts
};

// An unlocked, non-refresh part with 8 performance cores, 16 efficient cores and 125 W gets 70 W.
constexpr CtdpOptimizeRow kUnlockedParts[] = {
    {8, 16, 125, 70},
    {8, 8, 125, 80},
    {6, 8, 125, 70},
};
constexpr CtdpOptimizeRow kUnlockedRefreshParts[] = {
    {8, 16, 125, 125},
    {8, 12, 125, 80},
    {6, 8, 125, 80},
};
constexpr CtdpOptimizeRow kLockedParts[] = {
    {8, 16, 65, 55},
    {8, 8, 65, 55},
    {6, 8, 65, 55},
    {6, 4, 65, 55},
};
constexpr CtdpOptimizeRow kLockedRefreshParts[] = {
    {8, 16, 65, 65}, {8, 12, 65, 65}, {6, 8, 65, 65},
    {6, 4, 65, 65},  {4, 0, 60, 50},  {4, 0, 58, 50},
};

// The four tables by the part's lock state and refresh.
struct CtdpOptimizeTable {
    bool unlocked;
    bool refresh;
    std::span<const CtdpOptimizeRow> rows;
};
// Each pair of lock state and refresh appears once, so at most one table is searched for a part.
constexpr CtdpOptimizeTable kCtdpOptimizeTables[] = {
    {true, false, kUnlockedParts},
    {true, true, kUnlockedRefreshParts},
    {false, false, kLockedParts},
    {false, true, kLockedRefreshParts},
};

// Processor generations the tables are for.
constexpr uint32_t kFirstCtdpGeneration = 1;
// Both ends are included; a generation that reads as 0 gets no power-saving limit.
constexpr uint32_t kLastCtdpGeneration = 2;
constexpr uint32_t kRefreshPart = 1;

}  // namespace

// Cores and TDP must match a row exactly; there is no nearest match. An unlocked refresh part with
// 8 + 12 cores at 125 W gives 80, while the same part at 120 W finds no row and gives 0.
uint32_t GetCtdpOptimizeValue(const CtdpIdentity& part) {
    const uint64_t flexRatio = hal::ReadMsr(MSR_FLEX_RATIO);
    if (part.cpuGeneration < kFirstCtdpGeneration || part.cpuGeneration > kLastCtdpGeneration)
        return 0;
    const bool unlocked = OverclockingUnlimited(flexRatio);
    const bool refresh = part.isRplRefresh == kRefreshPart;
    for (const CtdpOptimizeTable& table : kCtdpOptimizeTables) {
        if (table.unlocked != unlocked || table.refresh != refresh)
            continue;
        for (const CtdpOptimizeRow& row : table.rows) {
            if (row.performanceCores == part.performanceCores &&
                row.efficientCores == part.efficientCores && row.tdp == part.tdp)
                return row.optimizedLimit;
        }
    }
    return 0;
}

C_PACKAGE_POWER_ITEM::C_PACKAGE_POWER_ITEM(const ItemDescriptor& descriptor) : Item(descriptor) {
    // The field items cache what they read: only the first of the four items reads the
    // variables.
    defaultPl1 = static_cast<uint32_t>(FieldValue(kCtdpPowerLimit1Field.Get()));
    hal::Trace("CtdpPowerLimit1:%d\n", defaultPl1);
    defaultPl2 = static_cast<uint32_t>(FieldValue(kCtdpPowerLimit2Field.Get()));
    hal::Trace("CtdpPowerLimit2:%d\n", defaultPl2);
    CtdpIdentity part{};
    part.cpuGeneration = static_cast<uint32_t>(FieldValue(kCpuGenerationField.Get()));
    hal::Trace("CpuGeneration:%d\n", part.cpuGeneration);
    // Only the low byte counts, as the lookup compares the whole number with 1.
    part.isRplRefresh = static_cast<uint32_t>(FieldValue(kIsRplRefreshField.Get())) & 0xFF;
    hal::Trace("IsRplRefresh:%d\n", part.isRplRefresh);
    part.performanceCores = static_cast<uint32_t>(FieldValue(kPerformanceCoresField.Get()));
    hal::Trace("NumberOfSupportedCores:%d\n", part.performanceCores);
    part.efficientCores = static_cast<uint32_t>(FieldValue(kEfficientCoresField.Get()));
    hal::Trace("NumberOfSupportedAtomCores:%d\n", part.efficientCores);

    // The TDP is 0 when the power unit is unknown. No row has a TDP of 0, so the part then ends up
    // without a power-saving limit.
    part.tdp = GetPackageTdp();
    hal::Trace("PackageTdp:%d\n", part.tdp);
    optimizeValue = GetCtdpOptimizeValue(part);
    hal::Trace("GetCtdpOptimizeValue:%d\n", optimizeValue);

    mode = static_cast<uint8_t>(FieldValue(kPowerSavingModeField.Get()));
    hal::Trace("PowerSavingMode:%d\n", mode);

    // A limit the user set in the firmware wins over the power saving mode.
    const int32_t userLong = FieldValue(kUserLongLimitField.Get());
    const int32_t userShort = FieldValue(kUserShortLimitField.Get());
    // The mode is cleared in the stored field as well as in the object, so that the setting does
    // not stay at 1 while the mode is not in force.
    if (optimizeValue == 0 || userLong != 0 || userShort != 0) {
        mode = 0;
        StoreField(kPowerSavingModeField.Get(), 0);
    }
    // Has to follow the check above, which turns the mode off when there is no limit to program or
    // the user has set one.
    if (mode == 1)
        WritePackagePowerLimits(optimizeValue, optimizeValue);

    switch (Id()) {
        case kPptCtrlItem:
            if (optimizeValue == 0)
                AddFlags(kFlagHostAuxiliary);
            break;
        case kPptLimitItem:
            m_item_descriptor.minimum = 0;
            m_item_descriptor.step = 1;
            // The count includes both ends: 4095 / 1 + 1 = 4096 values, 0 to 4095 W.
            m_item_descriptor.count = kMaxPowerLimitWatts / 1 + 1;
            break;
        case kPptValueItem:
            m_item_descriptor.minimum = 0xFF000000;  // scale byte 0xFF, minimum 0
            m_item_descriptor.step = 100;
            m_item_descriptor.count = 4095000 / 100 + 1;
            break;
        default:
            break;
    }
}

void C_PACKAGE_POWER_ITEM::GetItem(ItemStatus& status) {
    switch (Id()) {
        case kPptCtrlItem:
            status.value = mode;
            break;
        case kPptLimitItem:
            // Only PL2 is reported. After a nonzero write through this item PL1 was given the same
            // watts; after a write of 0 this shows the default PL2.
            status.value = static_cast<int32_t>(ReadPackagePowerLimits().pl2);
            hal::Trace("Get item PL2[W]:%d\n", status.value);
            break;
        case kPptValueItem:
            GetPackagePower(status);
            break;
        case kPptPsFlagItem:
            status.value = GetPowerSaveFlag();
            break;
        default:
            break;
    }
    status.result = kResultDone;
}

// Answers 1 when PL1 and PL2 each hold either the power-saving limit or, if the user set none, the
// firmware default. With a power-saving limit of 70 and defaults of 125 and 253, the pairs 70/70,
// 125/253 and also 70/253 give 1, while 100/100 gives 0. Limits are compared in whole watts.
int32_t C_PACKAGE_POWER_ITEM::GetPowerSaveFlag() {
    const PackagePowerLimits limits = ReadPackagePowerLimits();
    hal::Trace("PP1[W]:%d\n", limits.pl1);
    hal::Trace("PP2[W]:%d\n", limits.pl2);
    const int32_t userLong = FieldValue(kUserLongLimitField.Get());
    const int32_t userShort = FieldValue(kUserShortLimitField.Get());
    const bool pl1InForce =
        limits.pl1 == optimizeValue || (userLong == 0 && limits.pl1 == defaultPl1);
    const bool pl2InForce =
        limits.pl2 == optimizeValue || (userShort == 0 && limits.pl2 == defaultPl2);
    return pl1InForce && pl2InForce ? 1 : 0;
}

void C_PACKAGE_POWER_ITEM::GetPackagePower(ItemStatus& status) {
    uint32_t interval = 0;
    uint32_t delay = 0;
    // Zero marks "no sample yet", so the first reading blocks for a second to obtain two samples.
    // A counter or tick that really reads 0 only causes another such measurement.
    if (previousEnergy == 0 || previousTick == 0) {
        const uint32_t first = ReadEnergyCounter();
        hal::Trace("MsrValue1:0x%x\n", first);
        os::Sleep(kFirstSampleMs);
        const uint32_t second = ReadEnergyCounter();
        hal::Trace("MsrValue2:0x%x\n", second);
        previousTick = os::GetTickCount();
        previousEnergy = second;
        interval = second - first;  // the 32-bit counter wraps
        delay = kFirstSampleMs;
    } else {
        hal::Trace("PrevData:0x%x\n", static_cast<uint32_t>(previousEnergy));
        hal::Trace("PrevCount:%d\n", previousTick);
        const uint32_t energy = ReadEnergyCounter();
        hal::Trace("Data:0x%x\n", energy);
        const uint32_t now = os::GetTickCount();
        hal::Trace("TickCount:%d\n", now);
        // Unsigned subtraction keeps the elapsed time right when the 32-bit tick count wraps
        // between two readings.
        delay = now - previousTick;
        hal::Trace("DelayTime:%d\n", delay);
        // Two readings within one tick would divide by zero below. The last power is repeated and
        // the old sample kept, so the next reading covers the whole time.
        if (delay == 0) {
            status.value = lastPower;
            return;
        }
        // Wraps like the first measurement: from 0xFFFFFFF0 to 0x10 is 0x20 counts.
        interval = energy - static_cast<uint32_t>(previousEnergy);
        previousTick = now;
        previousEnergy = energy;
    }
    hal::Trace("EnergyInterval:%d\n", interval);

    const uint32_t countsPerJoule = EnergyCountsPerJoule(ReadRaplPowerUnit());
    if (countsPerJoule == 0) {
        status.value = 0;
        return;
    }
    hal::Trace("PowerUnit:%d\n", countsPerJoule);
    // Tenths of a joule, then tenths of a watt over the interval in milliseconds.
    uint64_t energy = uint64_t{interval} * 10;
    hal::Trace("EnergyInterval2:%d\n", static_cast<uint32_t>(energy));
    energy /= countsPerJoule;
    hal::Trace("EnergyInterval3:%d\n", static_cast<uint32_t>(energy));
    // With 16384 counts per joule, 1064960 counts are 65 J: 10649600 / 16384 = 650 tenths of a
    // joule, and over 1000 ms 650 tenths of a watt, that is 65.0 W. Over 500 ms the same energy
    // gives 1300. The 64-bit type is needed because ten times a large interval exceeds 32 bits.
    const uint64_t power = energy * 1000 / delay;
    status.value = static_cast<int32_t>(power);
    hal::Trace("Get item PPT Value[W]:%d\n", status.value);
    lastPower = status.value;
}

// Mode 0 sends 0 to the limit item, which restores the firmware defaults; mode 1 sends the
// power-saving limit. Mode 1 on a part without such a limit is stored but leaves the registers
// alone.
void C_PACKAGE_POWER_ITEM::SetItem(ItemStatus& status) {
    switch (Id()) {
        case kPptCtrlItem: {
            mode = static_cast<uint8_t>(status.value);
            StoreField(kPowerSavingModeField.Get(), mode);
            ItemStatus limit{};
            limit.operation = status.operation;
            if (mode == 0) {
                limit.value = 0;
                kPptLimit->SetItem(limit);
            } else if (mode == 1 && optimizeValue != 0) {
                limit.value = static_cast<int32_t>(optimizeValue);
                kPptLimit->SetItem(limit);
            }
            break;
        }
        case kPptLimitItem:
            // A limit beyond what the item offers is refused rather than wrapped.
            if (status.value < 0 || status.value > kMaxPowerLimitWatts) {
                status.result = kResultFailed;
                return;
            }
            if (status.value == 0) {
                // Without firmware defaults there is nothing to restore: writing 0 W would
                // program the part's minimum.
                if (defaultPl1 == 0 || defaultPl2 == 0) {
                    status.result = kResultFailed;
                    return;
                }
                WritePackagePowerLimits(defaultPl1, defaultPl2);
            } else {
                // Both limits get the same watts, and the register code then holds them within the
                // part's range, so a later read may differ from what was asked. At 8 counts per
                // watt the highest value, 4095 W, is 32760 counts and still fits the 15-bit field.
                WritePackagePowerLimits(static_cast<uint32_t>(status.value),
                                        static_cast<uint32_t>(status.value));
            }
            break;
        // The measured power and the flag have nothing to write; setting them changes nothing and
        // reports done.
        default:
            break;
    }
    status.result = kResultDone;
}

namespace {

// The limit item is listed through the same reference that the mode item calls, so both name one
// id and class. Its range is left out here because the constructor fills it in.
constexpr ItemDef kPowerLimits[] = {
    PublicItem<kPptCtrlItem, C_PACKAGE_POWER_ITEM>(
        {.name = "PPT Ctrl", .flags = kFlagAdvanced, .step = 1, .count = 2}),
    PublicItem<kPptLimit>({.name = "PPT Limit[W]", .flags = kFlagAdvanced}),
    PublicItem<kPptValueItem, C_PACKAGE_POWER_ITEM>({.name = "PPT Value[W]"}),
    PublicItem<kPptPsFlagItem, C_PACKAGE_POWER_ITEM>(
        {.name = "PPT PS Flag", .step = 1, .count = 2}),
};

}  // namespace

constinit const ItemTable kPowerLimitItems = kPowerLimits;

}  // namespace items
