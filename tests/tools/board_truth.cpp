#include "board_truth.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

namespace testing_support {
namespace {

using nlohmann::json;

// --- reading the inspected state ----------------------------------------------------------

const json& At(const json& object, const std::string& key) {
    static const json kNull;
    return object.is_object() && object.contains(key) ? object[key] : kNull;
}

// A register of a register file saved as {"0x21": "0x78", ...}; one never written reads 0.
uint64_t RegisterOf(const json& registers, uint64_t index) {
    const json& value = At(registers, fmt::format("0x{:X}", index));
    return value.is_string() ? std::strtoull(value.get<std::string>().c_str(), nullptr, 0) : 0;
}

// A field of a firmware variable (little-endian), or nothing when the variable or the field
// is not there.
std::optional<int64_t> VariableField(const json& inspect, std::string_view name,
                                     std::string_view guid, uint32_t offset, uint32_t size) {
    for (const json& v : At(inspect, "variables")) {
        std::string g = At(v, "guid").get<std::string>();
        std::transform(g.begin(), g.end(), g.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
        if (At(v, "name") != name || g.find(guid) == std::string::npos)
            continue;
        const std::string& hex = At(v, "data").get_ref<const std::string&>();
        if (2 * (uint64_t{offset} + size) > hex.size())
            return std::nullopt;
        int64_t value = 0;
        for (uint32_t i = 0; i < size; ++i)
            value |= std::strtoll(hex.substr(2 * (offset + i), 2).c_str(), nullptr, 16) << (8 * i);
        return value;
    }
    return std::nullopt;
}

// --- firmware variable fields: the item's index is the field -------------------------------

struct VariableName {
    const char* name;
    const char* guid;
};
constexpr VariableName kSetup{"Setup", "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"};
constexpr VariableName kGyre{"KeltGyreSetupData", "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"};
constexpr VariableName kLed{"SetupLedData", "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"};
constexpr VariableName kCpuSetup{"CpuSetup", "B08F97FF-E6E8-4193-A997-5E9E9B0ADB32"};
constexpr VariableName kPchSetup{"PchSetup", "4570B7F1-ADE8-4943-8DC3-406472842384"};
constexpr VariableName kSaSetup{"SaSetup", "72C5E28C-7783-43A1-8767-FAD73FCCAFA4"};
constexpr VariableName kOcSettings{"VARSTORE_OCMR_SETTINGS_NAME",
                                   "A3A3B874-7636-4182-BA1E-F52C584494E3"};

// How the field gives the index: as it is, or as an LED switch byte, which also carries a
// flag (0: on, flag; 1: off; 2: on; 3: off, flag).
enum class Field { Index, LedSwitch };
constexpr int64_t kLedSwitchValue[] = {1, 0, 1, 0};

struct VariableItem {
    const char* id;
    VariableName variable;
    uint32_t offset;
    uint32_t size;
    Field field = Field::Index;
};
constexpr VariableItem kVariableItems[] = {
    {"0x04070010", kGyre, 0x00, 1},
    {"0x04070070", kGyre, 0x1C, 1},
    {"0x04070060", kGyre, 0x38, 1},
    {"0x04070050", kGyre, 0x54, 1},
    {"0x04070040", kGyre, 0x70, 1},
    {"0x04070030", kGyre, 0x8C, 1},
    {"0x04070000", kGyre, 0xA8, 1},
    {"0x09080000", kOcSettings, 0, 1},
    {"0x0B070060", kCpuSetup, 0x0A, 1},
    {"0x0B070061", kCpuSetup, 0x15, 1},
    {"0x0B070062", kCpuSetup, 0x4C, 1},
    {"0x0B070063", kSetup, 0x53, 1},
    {"0x0B070064", kSetup, 0x54, 1},
    {"0x0B070065", kPchSetup, 0x518, 1},
    {"0x0B070066", kPchSetup, 0x11C, 1},
    {"0x0B070067", kSaSetup, 0xAE, 1},
    {"0x0B070068", kSaSetup, 0xAD, 1},
    {"0x0B070069", kSaSetup, 0x37B, 1},
    {"0x0B070070", kPchSetup, 0x53, 1},
    {"0x0B070071", kPchSetup, 0x54, 1},
    {"0x0B070072", kPchSetup, 0x55, 1},
    {"0x0B070073", kPchSetup, 0x56, 1},
    {"0x0B070074", kPchSetup, 0x57, 1},
    {"0x0B070075", kPchSetup, 0x58, 1},
    {"0x10080003", kSetup, 2, 1},
    {"0x10080004", kSetup, 0xD2F, 1},
    {"0x13060056", kLed, 3, 1},
    {"0x13060040", kLed, 4, 1, Field::LedSwitch},
    {"0x13060044", kLed, 5, 1, Field::LedSwitch},
};

// --- fan modes: the fan's Control byte (record n of "KeltGyreSetupData") and DetectMode byte
// ("KeltFanSetupFeatures" offset n); Control 0 follows the detected mode (1 when DetectMode is
// 1, else 2), 1 and 2 force that mode. "CPU fan PWM-DC" answers the mode - 1.

constexpr VariableName kFanFeatures{"KeltFanSetupFeatures", "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9"};
constexpr uint32_t kGyreRecordSize = 28;
constexpr const char* kFanModeItems[] = {"0x04060018", "0x04070078", "0x04070068", "0x04070058",
                                         "0x04070048", "0x04070038", "0x04070008"};

void AddFanModeItems(const json& inspect, std::map<std::string, TrueValue>& truth) {
    for (uint32_t fan = 0; fan < std::size(kFanModeItems); ++fan) {
        const auto control =
            VariableField(inspect, kGyre.name, kGyre.guid, kGyreRecordSize * fan, 1);
        const auto detect = VariableField(inspect, kFanFeatures.name, kFanFeatures.guid, fan, 1);
        if (!control || !detect || *control > 2)
            continue;
        const int64_t mode = *control == 0 ? (*detect == 1 ? 1 : 2) : *control;
        truth[kFanModeItems[fan]] = {fan == 0 ? mode - 1 : mode, std::nullopt, 0};
    }
}

// --- DDR5 PMICs on the SMBus (0x48 to 0x4B; present when register 0x29 is not 0) -----------

constexpr uint64_t kPmicFirst = 0x48;
constexpr uint64_t kPmicLast = 0x4B;
constexpr uint64_t kPmicPresenceRegister = 0x29;

struct PmicItem {
    const char* id;
    uint8_t reg;
    uint8_t low;    // bit field low bit
    uint8_t width;  // bit field width
    bool minusOne;  // current capability: the field is the index + 1
    double minimum;
    double step;
};
constexpr PmicItem kPmicItems[] = {
    {"0x030E0010", 0x2B, 6, 2, false, 1700, 100},  // SPD hub VLDO, mV
    {"0x030E0014", 0x2B, 1, 2, false, 900, 100},   // SPD hub VDDIO, mV
    {"0x030E0016", 0x21, 1, 7, false, 800, 5},     // VDD, mV
    {"0x030E0017", 0x25, 1, 7, false, 800, 5},     // VDDQ, mV
    {"0x030E0018", 0x27, 1, 7, false, 1500, 5},    // VPP, mV
    {"0x030E0020", 0x29, 4, 2, false, 750, 250},   // VDD switching frequency, kHz
    {"0x030E0021", 0x2A, 4, 2, false, 750, 250},   // VDDQ switching frequency, kHz
    {"0x030E0023", 0x2A, 0, 2, false, 750, 250},   // VPP switching frequency, kHz
    {"0x030E0025", 0x1C, 2, 6, true, 125, 125},    // current capability, mA
};

void AddPmicItems(const json& devices, std::map<std::string, TrueValue>& truth) {
    const json& pmics = At(devices, "pmic");
    for (uint64_t address = kPmicFirst; address <= kPmicLast; ++address) {
        const json& registers = At(pmics, fmt::format("0x{:X}", address));
        if (RegisterOf(registers, kPmicPresenceRegister) == 0)
            continue;
        for (const PmicItem& item : kPmicItems) {
            const auto field = static_cast<int64_t>((RegisterOf(registers, item.reg) >> item.low) &
                                                    ((1u << item.width) - 1));
            const int64_t index = item.minusOne ? std::max<int64_t>(field - 1, 0) : field;
            truth[item.id] = {index, item.minimum + item.step * index, item.step};
        }
        return;  // the items use the first PMIC present
    }
}

// --- VRM rails behind EC1 bank 4: mode register 5, fixed bytes 7 and 8, offset 9 and 10 ----

constexpr uint64_t kRailMode = 0x5, kRailFixedHigh = 0x7, kRailFixedLow = 0x8;
constexpr uint64_t kRailOffsetHigh = 0x9, kRailOffsetLow = 0xA;
constexpr uint64_t kModeFixed = 1;

struct RailItem {
    const char* id;
    uint8_t rail;
    bool input;  // the CPU input rail: fixed 1500 mV + 10 mV steps; mode 3 reads as 1.80 V
};
constexpr RailItem kRailItems[] = {
    {"0x03020027", 0, false}, {"0x03020061", 1, false}, {"0x03020039", 3, true}};

void AddRailItems(const json& devices, std::map<std::string, TrueValue>& truth) {
    const json& rails = At(At(devices, "vrm_rails"), "rails");
    for (const RailItem& item : kRailItems) {
        const json& r = At(rails, std::to_string(item.rail));
        if (r.is_null())
            continue;
        const uint64_t mode = RegisterOf(r, kRailMode) & 0xF;
        const auto fixedSum =
            static_cast<int64_t>(RegisterOf(r, kRailFixedHigh) + RegisterOf(r, kRailFixedLow));
        if (item.input) {
            if (mode == kModeFixed)
                truth[item.id] = {fixedSum - 131, 1500 + 10.0 * (fixedSum - 131), 10};
            else if (mode == 3)
                truth[item.id] = {30, 1800, 10};
            continue;
        }
        if (mode == kModeFixed) {
            truth[item.id] = {fixedSum - 71, 600 + 5.0 * (fixedSum - 71), 5};
        } else if (mode == 2 || mode == 3) {
            // An 8-bit two's-complement count of 5 mV steps, index 127 = 0 mV.
            const auto code = static_cast<int64_t>(RegisterOf(r, kRailOffsetHigh) * 256 +
                                                   RegisterOf(r, kRailOffsetLow));
            const int64_t index = code <= 127 ? code + 127 : code - 129;
            truth[item.id] = {index, -635 + 5.0 * index, 5};
        }
    }
}

// --- auxiliary rails behind EC1 bank 2: one 16-bit code per channel ------------------------

struct AuxItem {
    const char* id;
    uint8_t channel;
    bool absolute;      // a DAC code (index = code - minimum / step), else sign and magnitude
    int64_t reference;  // the default index a relative code counts from
    double minimum;     // mV
    double step;        // mV
};
constexpr AuxItem kAuxItems[] = {
    {"0x03020031", 1, false, 25, 800, 10}, {"0x03020032", 20, true, 160, 1000, 6.25},
    {"0x03020034", 2, false, 25, 800, 10}, {"0x03020035", 3, false, 12, 700, 10},
    {"0x03020037", 4, false, 25, 800, 10}, {"0x03020038", 0, false, 30, 1500, 10},
};

void AddAuxItems(const json& devices, std::map<std::string, TrueValue>& truth) {
    const json& aux = At(At(devices, "vrm_rails"), "aux");
    if (!aux.is_object())
        return;
    for (const AuxItem& item : kAuxItems) {
        const auto code = static_cast<int64_t>(RegisterOf(aux, item.channel));
        int64_t index = 0;
        if (item.absolute)
            index = code - item.reference;
        else if (code == 0)
            index = item.reference;
        else
            index = (code >= 0x80 ? item.reference - (code - 0x80) : item.reference + code) & 0xFF;
        truth[item.id] = {index, item.minimum + item.step * index, item.step};
    }
}

// --- VRM controller settings, one window of bytes per rail and function --------------------

enum class Decode { FirstEqual, SpreadSpectrum, DutyWords, PhaseBytes };
struct VrmItem {
    const char* id;
    uint8_t rail;
    uint8_t function;
    Decode decode;
    uint8_t table[8];
    uint8_t entries;
};
constexpr VrmItem kVrmItems[] = {
    {"0x0E080020", 0, 0, Decode::FirstEqual, {0x0F, 0x0D, 0x09, 0x08, 0x05, 0x02, 0x01, 0x00}, 8},
    {"0x0E080021", 0, 1, Decode::FirstEqual, {0x34, 0x3A, 0x3E}, 3},
    {"0x0E070023", 0, 2, Decode::SpreadSpectrum, {}, 0},
    {"0x0E080025", 0, 2, Decode::FirstEqual, {5, 6, 7, 8, 9, 10}, 6},
    {"0x0E080024", 0, 3, Decode::DutyWords, {}, 2},
    {"0x0E080026", 0, 4, Decode::PhaseBytes, {}, 2},
    {"0x0E08002A", 1, 0, Decode::FirstEqual, {0x0F, 0x0C, 0x08, 0x07, 0x05, 0x02, 0x01, 0x00}, 8},
    {"0x0E010075", 1, 2, Decode::FirstEqual, {5, 6, 7, 8, 9, 10}, 6},
    {"0x0E08002C", 3, 0, Decode::FirstEqual, {0x05, 0x01, 0x00}, 3},
};
// Duty control: four 16-bit words at the window's bytes 1 to 8; phase control: bytes 0 to 3.
constexpr uint16_t kDutyEntries[2][4] = {{0x0000, 0x0000, 0x0001, 0x0000}, {0, 0, 0, 0}};
constexpr uint8_t kPhaseEntries[2][4] = {{0x00, 0x05, 0x06, 0x05}, {0x01, 0x05, 0x07, 0x05}};

int64_t VrmIndex(const VrmItem& item, const json& window) {
    auto byte = [&](size_t i) -> uint64_t {
        return window.is_array() && i < window.size() ? window[i].get<uint64_t>() : 0;
    };
    switch (item.decode) {
        case Decode::FirstEqual:
            for (uint8_t i = 0; i < item.entries; ++i)
                if (byte(0) == item.table[i])
                    return i;
            return 0;
        case Decode::SpreadSpectrum:
            return byte(2) == 1 ? 1 : 0;
        case Decode::DutyWords:
            for (uint8_t i = 0; i < item.entries; ++i) {
                bool equal = byte(7) == kDutyEntries[i][3];
                for (size_t k = 0; k < 3; ++k)
                    equal = equal && byte(1 + 2 * k) + 256 * byte(2 + 2 * k) == kDutyEntries[i][k];
                if (equal)
                    return i;
            }
            return 0;
        case Decode::PhaseBytes:
            for (uint8_t i = 0; i < item.entries; ++i)
                if (byte(0) == kPhaseEntries[i][0] && byte(1) == kPhaseEntries[i][1] &&
                    byte(2) == kPhaseEntries[i][2] && byte(3) == kPhaseEntries[i][3])
                    return i;
            return 0;
    }
    return 0;
}

void AddVrmItems(const json& devices, std::map<std::string, TrueValue>& truth) {
    const json& settings = At(At(devices, "vrm"), "settings");
    if (!settings.is_object())
        return;
    for (const VrmItem& item : kVrmItems) {
        const json& window = At(settings, fmt::format("{}.{}", item.rail, item.function));
        truth[item.id] = {VrmIndex(item, window), std::nullopt, 0};
    }
}

// --- the CPU: MSRs and the overclocking mailbox --------------------------------------------

constexpr uint64_t kMsrPerformanceRatios = 0x1AD;  // byte i: ratio limit of selection i
constexpr uint64_t kMsrEfficientRatios = 0x650;
constexpr uint64_t kMsrRingRatios = 0x620;         // bits 6:0 the maximum ring ratio
constexpr uint64_t kMsrPowerUnit = 0x606;          // bits 3:0: power in 1/2^n W
constexpr uint64_t kMsrPackagePowerLimit = 0x610;  // bits 14:0: PL1 in power units
constexpr int64_t kBaseClockMinimumKhz = 40000, kBaseClockStepKhz = 10;

void AddCpuItems(const json& devices, std::map<std::string, TrueValue>& truth) {
    const json& msrs = At(At(devices, "cpu"), "msr");
    // The ratio items show the ratio of the core selected (selection 0 after attach); their
    // index counts from a minimum the processor decides, so only the ratio is compared.
    // A saved profile holds each core's ratio ("0x03060013#3": selection 3).
    auto ratio = [&](const std::string& id, uint64_t msr, unsigned shift, uint64_t mask) {
        if (!At(msrs, fmt::format("0x{:X}", msr)).is_null())
            truth[id] = {std::nullopt, static_cast<double>((RegisterOf(msrs, msr) >> shift) & mask),
                         1};
    };
    for (unsigned core = 0; core < 8; ++core) {
        ratio(fmt::format("0x03060013#{}", core), kMsrPerformanceRatios, 8 * core, 0xFF);
        ratio(fmt::format("0x03060015#{}", core), kMsrEfficientRatios, 8 * core, 0xFF);
    }
    ratio("0x03060013", kMsrPerformanceRatios, 0, 0xFF);
    ratio("0x03060015", kMsrEfficientRatios, 0, 0xFF);
    ratio("0x030600FD", kMsrRingRatios, 0, 0x7F);
    if (!At(msrs, "0x610").is_null() && !At(msrs, "0x606").is_null()) {
        const uint64_t unit = uint64_t{1} << (RegisterOf(msrs, kMsrPowerUnit) & 0xF);
        const auto watts =
            static_cast<int64_t>((RegisterOf(msrs, kMsrPackagePowerLimit) & 0x7FFF) / unit);
        truth["0x0B060081"] = {watts, static_cast<double>(watts), 1};
    }
    // The AVX ratio offset the mailbox holds (bits 9:5 of its answer), 0 to 31 bins.
    const json& avx = At(At(devices, "oc_mailbox"), "avx_offset");
    if (avx.is_number_integer())
        truth["0x03060F0A"] = {avx.get<int64_t>(), static_cast<double>(avx.get<int64_t>()), 1};
    const json& khz = At(At(devices, "oc_mailbox"), "base_clock_khz");
    if (khz.is_number_integer()) {
        const int64_t index = (khz.get<int64_t>() - kBaseClockMinimumKhz) / kBaseClockStepKhz;
        truth["0x03010011"] = {index, static_cast<double>(khz.get<int64_t>()),
                               static_cast<double>(kBaseClockStepKhz)};
    }
}

// --- CPU internal voltages: the mailbox's V/F settings, one data word per domain and point --

// Data word: bits 7:0 the ratio, 19:8 the target in 1/1024 V, bit 20 the mode (1 override),
// 31:21 the offset in 1/1024 V, 11-bit two's complement.
int64_t TargetMillivolts(uint64_t units) {
    return units == 0 ? 0 : static_cast<int64_t>((units * 1000 + 512) / 1024);
}
int64_t OffsetMillivolts(uint64_t raw) {
    if (raw == 0)
        return 0;
    const bool negative = (raw & 0x400) != 0;
    const uint64_t magnitude = negative ? (0 - raw) & 0x3FF : raw;
    const auto mv = static_cast<int64_t>((magnitude * 1000 + 512) / 1024);
    return negative ? -mv : mv;
}

struct DomainItem {
    const char* id;
    uint8_t domain;
};
constexpr DomainItem kDomainItems[] = {
    {"0x030D0012", 0}, {"0x030D0022", 4}, {"0x030D0026", 5}, {"0x030D0028", 2}};
constexpr unsigned kVfPoints = 11;  // index S is mailbox point S + 1 of domain 0

// --- units of the tools' texts ---------------------------------------------------------------

struct UnitScale {
    const char* unit;
    double toBase;
};
// Longest first: "mV" before "V", "MHz" before "x".
constexpr UnitScale kUnits[] = {{"RPM", 1},     {"MHz", 1000}, {"kHz", 1},  {"mV", 1}, {"mA", 1},
                                {"\u00b0C", 1}, {"V", 1000},   {"A", 1000}, {"W", 1},  {"x", 1}};

}  // namespace

std::map<std::string, TrueValue> BoardTruth(const json& inspect) {
    std::map<std::string, TrueValue> truth;
    for (const VariableItem& item : kVariableItems) {
        auto value =
            VariableField(inspect, item.variable.name, item.variable.guid, item.offset, item.size);
        if (value && item.field == Field::LedSwitch)
            value = *value < 4 ? std::optional<int64_t>(kLedSwitchValue[*value]) : std::nullopt;
        if (value)
            truth[item.id] = {*value, std::nullopt, 0};
    }
    AddFanModeItems(inspect, truth);
    const json& devices = At(inspect, "devices");
    AddPmicItems(devices, truth);
    AddRailItems(devices, truth);
    AddAuxItems(devices, truth);
    AddVrmItems(devices, truth);
    AddCpuItems(devices, truth);
    return truth;
}

std::optional<double> PhysicalOfText(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    const double number = std::strtod(begin, &end);
    if (end == begin)
        return std::nullopt;
    std::string_view rest(end);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    for (const UnitScale& unit : kUnits) {
        if (rest.rfind(unit.unit, 0) == 0)
            return number * unit.toBase;
    }
    return std::nullopt;
}

std::map<std::string, TrueVoltage> VoltageTruth(const json& inspect) {
    std::map<std::string, TrueVoltage> truth;
    const json& points = At(At(At(inspect, "devices"), "oc_mailbox"), "points");
    auto word = [&](unsigned domain, unsigned point) -> std::optional<uint64_t> {
        const json& data = At(points, fmt::format("{}.{}", domain, point));
        if (!data.is_string())
            return std::nullopt;
        return std::strtoull(data.get<std::string>().c_str(), nullptr, 0);
    };
    for (const DomainItem& item : kDomainItems) {
        if (auto data = word(item.domain, 0))
            truth[item.id] = {(*data >> 20 & 1) ? "override" : "adaptive",
                              TargetMillivolts(*data >> 8 & 0xFFF),
                              OffsetMillivolts(*data >> 21 & 0x7FF)};
    }
    for (unsigned index = 0; index < kVfPoints; ++index) {
        if (auto data = word(0, index + 1))
            truth[fmt::format("0x03060042@{}", index)] = {"", 0,
                                                          OffsetMillivolts(*data >> 21 & 0x7FF)};
    }
    return truth;
}

}  // namespace testing_support
