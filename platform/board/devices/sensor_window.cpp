// The sensor window at 0x0A00-0x0AFF and the readings that follow the virtual clock (see
// board/sensor_window.h).
#include "board/sensor_window.h"

#include <fmt/format.h>

#include <algorithm>

#include "board/board.h"
#include "board/embedded_controller.h"
#include "board/hardware_monitor.h"
#include "board/oc_mailbox.h"

namespace board {
namespace {

// Turns one element of the signals list into a SensorSignal. Every refusal is a ProfileError
// carrying the key's path, and the key names are checked before any value is read, so a misspelled
// key is reported instead of silently leaving a default in force.
SensorSignal ParseSignal(const nlohmann::json& entry, const std::string& path) {
    if (!entry.is_object())
        throw ProfileError(fmt::format("profile key '{}' must be an object", path));
    // Reads an optional number: an absent key gives the fallback as it stands, while a present one
    // is parsed and held to max.
    auto unsignedAt = [&](const char* key, uint64_t fallback, uint64_t max) {
        auto it = entry.find(key);
        return it == entry.end() ? fallback
                                 : ProfileNode::ParseUnsigned(*it, path + "." + key, max);
    };
    for (const auto& [key, value] : entry.items()) {
        static const char* const kKeys[] = {"at",        "bank",       "register", "fan_rpm",
                                            "start_rpm", "spin_up_ms", "drift",    "period_ms"};
        // The key is a std::string, so the search compares text with the table's C strings, not
        // pointers. A new key has to be added here as well as read below.
        if (std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys))
            throw ProfileError(fmt::format("profile key '{}.{}' is not known", path, key));
    }
    SensorSignal signal;
    // A value of another type is refused below with the key's path, not left to the JSON
    // library's type error.
    const auto atValue = entry.find("at");
    const std::string at = atValue == entry.end() ? std::string("window")
                           : atValue->is_string() ? atValue->get<std::string>()
                                                  : std::string();
    if (at != "window" && at != "ec1")
        throw ProfileError(fmt::format("profile key '{}.at': \"window\" or \"ec1\"", path));
    signal.onEc1 = at == "ec1";
    signal.bank = static_cast<uint8_t>(unsignedAt("bank", 0, 0xFF));
    if (!entry.contains("register"))
        throw ProfileError(fmt::format("profile key '{}.register' is missing", path));
    // A fan reading fills this register and the next, so the limit leaves room for the second
    // byte: up to 0xFF in the window and up to 0xFE on EC1. The same limit holds for a drift
    // signal, which uses one register.
    signal.reg = static_cast<uint8_t>(unsignedAt("register", 0, signal.onEc1 ? 0xFD : 0xFE));
    // The two tests are equal when both keys are present or both are absent, so this refuses
    // either case and leaves exactly one kind to choose below.
    if (entry.contains("fan_rpm") == entry.contains("drift"))
        throw ProfileError(fmt::format("profile key '{}': one of fan_rpm and drift", path));
    if (entry.contains("fan_rpm")) {
        signal.kind = SensorSignal::Kind::Fan;
        signal.fanRpm = static_cast<uint32_t>(unsignedAt("fan_rpm", 0, 0xFFFF));
        signal.startRpm = static_cast<uint32_t>(unsignedAt("start_rpm", 0, 0xFFFF));
        signal.spinUpUs = unsignedAt("spin_up_ms", 0, 3600000) * 1000;
    } else {
        signal.kind = SensorSignal::Kind::Drift;
        signal.driftDegrees = static_cast<int32_t>(unsignedAt("drift", 0, 100));
        signal.periodUs = unsignedAt("period_ms", 60000, 3600000) * 1000;
        // ValueAt takes the elapsed time modulo the period and divides by it, so a zero must not
        // get past parsing.
        if (signal.periodUs == 0)
            throw ProfileError(fmt::format("profile key '{}.period_ms' must not be 0", path));
    }
    return signal;
}

// The IA-core domain and its own setting (point 0) in the overclocking mailbox.
constexpr uint8_t kCoreDomain = 0;
constexpr uint8_t kDomainSetting = 0;
constexpr uint8_t kOverrideMode = 1;
// Codes with this bit set are negative: 0x7CE is 1998, and 1998 - 2048 gives -50 units.
constexpr uint16_t kOffsetSignBit = 0x400;  // 11-bit two's complement
constexpr uint16_t kOffsetMask = 0x7FF;
constexpr int64_t kUnitsPerVolt = 1024;

// 1/1024 V units to millivolts, rounded to nearest.
int64_t UnitsToMillivolts(int64_t units) {
    // Rounding works on the magnitude so that both signs round alike. For -51 units, (51000 + 512)
    // / 1024 is 50, giving -50 mV; adding the half to the negative number directly would truncate
    // to -49.
    const int64_t magnitude = units < 0 ? -units : units;
    const int64_t mv = (magnitude * 1000 + kUnitsPerVolt / 2) / kUnitsPerVolt;
    return units < 0 ? -mv : mv;
}

// Reads how a register count maps to a rail voltage. The defaults r1 = 0 and r2 = 1 make the
// divider ratio 1, so the rail is simply the count times mv_per_count.
SensorWindow::CoreVoltageChannel ParseCoreVoltage(const ProfileNode& section) {
    SensorWindow::CoreVoltageChannel channel;
    channel.reg = static_cast<uint8_t>(section.Unsigned("register", 0, 0xFF));
    channel.mvPerCount = static_cast<uint32_t>(section.Unsigned("mv_per_count", 8, 1000));
    channel.r1 = static_cast<uint32_t>(section.Unsigned("r1", 0, 1000000));
    channel.r2 = static_cast<uint32_t>(section.Unsigned("r2", 1, 1000000));
    // CoreVoltageReading divides by r2 and by a product containing mv_per_count. r1 may be 0,
    // which stands for no division of the rail.
    if (channel.mvPerCount == 0 || channel.r2 == 0) {
        throw ProfileError(fmt::format("profile key '{}': mv_per_count and r2 must not be 0",
                                       section.Path()));
    }
    return channel;
}

SensorWindow::FanHeader ParseFanHeader(const nlohmann::json& entry, const std::string& path) {
    if (!entry.is_object())
        throw ProfileError(fmt::format("profile key '{}' must be an object", path));
    for (const auto& [key, value] : entry.items()) {
        static const char* const kKeys[] = {"at", "bank", "register", "hwm_bank", "full_rpm"};
        if (std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys))
            throw ProfileError(fmt::format("profile key '{}.{}' is not known", path, key));
    }
    // These keys have no default. The check has to come before the reads below, because indexing a
    // const JSON object with a missing key is not defined.
    for (const char* required : {"register", "hwm_bank", "full_rpm"}) {
        if (!entry.contains(required))
            throw ProfileError(fmt::format("profile key '{}.{}' is missing", path, required));
    }
    const auto at = entry.value("at", std::string("window"));
    if (at != "window" && at != "ec1")
        throw ProfileError(fmt::format("profile key '{}.at': \"window\" or \"ec1\"", path));
    SensorWindow::FanHeader fan;
    fan.onEc1 = at == "ec1";
    if (entry.contains("bank"))
        fan.bank = static_cast<uint8_t>(ProfileNode::ParseUnsigned(entry["bank"], path + ".bank", 0xFF));
    // As with a fan signal, the header owns a pair of registers, high byte first, and the limit
    // keeps the second one in range.
    fan.reg = static_cast<uint8_t>(
        ProfileNode::ParseUnsigned(entry["register"], path + ".register", fan.onEc1 ? 0xFD : 0xFE));
    fan.hwmBank = static_cast<uint8_t>(
        ProfileNode::ParseUnsigned(entry["hwm_bank"], path + ".hwm_bank", 0x0F));
    fan.fullRpm = static_cast<uint32_t>(
        ProfileNode::ParseUnsigned(entry["full_rpm"], path + ".full_rpm", 0xFFFF));
    return fan;
}

}  // namespace

// A pure function of the time since power-on, so repeated reads at one clock value agree. A fan
// gives an absolute speed; a drift gives a signed amount for the caller to add to the stored byte.
int32_t SensorSignal::ValueAt(uint64_t sinceOnUs) const {
    if (kind == Kind::Fan) {
        // A spin-up time of 0 means full speed at once, and returning here also keeps the division
        // below from dividing by zero.
        if (spinUpUs == 0 || sinceOnUs >= spinUpUs)
            return static_cast<int32_t>(fanRpm);
        // The difference is signed, so a fan may also slow down: from 2000 to 1000 rpm over 4 s,
        // the value after 1 s is 2000 - 250 = 1750.
        const int64_t change = int64_t{fanRpm} - int64_t{startRpm};
        return static_cast<int32_t>(startRpm + change * static_cast<int64_t>(sinceOnUs) /
                                                   static_cast<int64_t>(spinUpUs));
    }
    // Triangle wave: 0 up to +drift, down to -drift, back to 0 over one period.
    const int64_t amplitude = driftDegrees;
    // The modulo comes first to keep the product small, and the multiplication precedes the
    // division to keep precision. With drift 4 and a 60 s period, 15 s gives 4 and returns 4, 30 s
    // gives 8 and returns 0, 45 s gives 12 and returns -4.
    const int64_t quarterUnits =
        static_cast<int64_t>((sinceOnUs % periodUs) * 4 * static_cast<uint64_t>(amplitude) /
                             periodUs);  // 0 .. 4 * amplitude
    if (quarterUnits <= amplitude)
        return static_cast<int32_t>(quarterUnits);
    if (quarterUnits <= 3 * amplitude)
        return static_cast<int32_t>(2 * amplitude - quarterUnits);
    return static_cast<int32_t>(quarterUnits - 4 * amplitude);
}

void SensorWindow::Configure(const ProfileNode& section) {
    present_ = section.Bool("present", true);
    ProfileNode registers = section.Child("registers");
    for (const std::string& key : registers.Keys()) {
        const std::string path = fmt::format("{}.{}", registers.Path(), key);
        // The register number is itself a JSON key, so it is wrapped as a JSON string and parsed
        // by the same rules as the values. Registers not listed keep what they hold.
        const auto reg = ProfileNode::ParseUnsigned(nlohmann::json(key), path, 0xFF);
        registers_[reg] =
            static_cast<uint8_t>(ProfileNode::ParseUnsigned(registers.Raw(key), path, 0xFF));
    }
    // An empty channel makes Reading treat the register like any other, so a profile without the
    // section has no voltage model.
    coreVoltage_.reset();
    if (section.Has("core_voltage"))
        coreVoltage_ = ParseCoreVoltage(section.Child("core_voltage"));
    fans_.clear();
    // A null list means no headers, which is accepted; any other type that is not an array is
    // refused.
    const auto& fanList = section.Raw("fans");
    if (!fanList.is_null() && !fanList.is_array())
        throw ProfileError(fmt::format("profile key '{}.fans' must be an array", section.Path()));
    if (fanList.is_array()) {
        for (size_t i = 0; i < fanList.size(); ++i) {
            fans_.push_back(
                ParseFanHeader(fanList[i], fmt::format("{}.fans[{}]", section.Path(), i)));
        }
    }
    const auto& list = section.Raw("signals");
    const std::string path = section.Path() + ".signals";
    if (!list.is_null() && !list.is_array())
        throw ProfileError(fmt::format("profile key '{}' must be an array", path));
    signals_.clear();
    if (list.is_array()) {
        for (size_t i = 0; i < list.size(); ++i)
            signals_.push_back(ParseSignal(list[i], fmt::format("{}[{}]", path, i)));
    }
}

// Starts the time base, claims the ports and hooks the EC1 registers. The hooks capture this
// object and the EC1 pointer, so both must stay in place for as long as EC1 can be read.
void SensorWindow::Attach(Board& board) {
    board_ = &board;
    powerOnUs_ = board.Clock().NowUs();
    // Only the port claim depends on present; the EC1 hooks below are installed either way.
    if (present_)
        board.Ports().Claim(kBase, kLast, this, "sensor window");
    EmbeddedController* ec1 = board.Find<Ec1>();
    // A fan pair in EC1 that a header drives: its hooks give the signal (or the stored pair)
    // under the header's output control.
    for (const FanHeader& fan : fans_) {
        if (!fan.onEc1 || ec1 == nullptr)
            continue;
        // The header is captured by value, while the signal is looked up again on each call, so
        // the hook holds no pointer into signals_.
        auto speed = [this, fan, ec1] {
            const SensorSignal* signal = Ec1FanSignal(fan.bank, fan.reg);
            const uint32_t curve =
                signal ? static_cast<uint32_t>(signal->ValueAt(board_->Clock().NowUs() - powerOnUs_))
                       : uint32_t{ec1->Register(fan.bank, fan.reg)} << 8 |
                             ec1->Register(fan.bank, static_cast<uint8_t>(fan.reg + 1));
            return FanHeaderSpeed(fan, curve);
        };
        // The speed is split high byte first: 1500 rpm is 0x05DC, read as 0x05 here and 0xDC in
        // the next register. Each hook computes the speed at the moment of its own read.
        ec1->OnRead(fan.bank, fan.reg, [speed](uint8_t) { return static_cast<uint8_t>(speed() >> 8); });
        ec1->OnRead(fan.bank, static_cast<uint8_t>(fan.reg + 1),
                    [speed](uint8_t) { return static_cast<uint8_t>(speed()); });
    }
    for (const SensorSignal& signal : signals_) {
        if (!signal.onEc1 || ec1 == nullptr)
            continue;
        // A header and a signal belong together when bank and high-byte register are equal.
        const bool driven = std::any_of(fans_.begin(), fans_.end(), [&](const FanHeader& fan) {
            return fan.onEc1 && fan.bank == signal.bank && fan.reg == signal.reg;
        });
        if (signal.kind == SensorSignal::Kind::Fan && driven)
            continue;  // the header's hooks above read it
        auto since = [this] { return board_->Clock().NowUs() - powerOnUs_; };
        if (signal.kind == SensorSignal::Kind::Fan) {
            ec1->OnRead(signal.bank, signal.reg, [signal, since](uint8_t) {
                return static_cast<uint8_t>(signal.ValueAt(since()) >> 8);
            });
            ec1->OnRead(
                signal.bank, static_cast<uint8_t>(signal.reg + 1),
                [signal, since](uint8_t) { return static_cast<uint8_t>(signal.ValueAt(since())); });
        } else {
            // The stored byte is taken as signed, so a base of 0xFE is -2 and a drift of +3 reads
            // as 1. The sum is cut to one byte.
            ec1->OnRead(signal.bank, signal.reg, [signal, since](uint8_t stored) {
                return static_cast<uint8_t>(static_cast<int8_t>(stored) + signal.ValueAt(since()));
            });
        }
    }
}

// Converts the stored count to a rail voltage, applies the mailbox's override or offset, and
// converts back. Call it only when coreVoltage_ is set, as Reading does, since it is dereferenced
// without a test.
uint8_t SensorWindow::CoreVoltageReading(uint8_t stored) const {
    const OcMailbox* mailbox = board_->Find<OcMailbox>();
    const std::optional<OcMailbox::VfPoint> setting =
        mailbox ? mailbox->Point(kCoreDomain, kDomainSetting) : std::nullopt;
    if (!setting)
        return stored;
    // The mask drops bits above the 11-bit field before the sign is extended; -50 units then
    // become -49 mV.
    const uint16_t code = setting->offsetUnits & kOffsetMask;
    const int64_t offsetMv =
        UnitsToMillivolts((code & kOffsetSignBit) ? int64_t{code} - 0x800 : int64_t{code});
    // Override mode with a target of 0 counts as no override, so the stored rail stays the base.
    const bool overridden = setting->targetMode == kOverrideMode && setting->targetUnits != 0;
    if (offsetMv == 0 && !overridden)
        return stored;  // the processor's own voltage, as the register holds it
    const CoreVoltageChannel& c = *coreVoltage_;
    // The measured pin sees the rail times r2 / (r1 + r2); this sum scales a pin voltage back up
    // to the rail.
    const int64_t divider = int64_t{c.r1} + c.r2;
    // The rail the stored byte stands for, or the override target; then the offset on top.
    int64_t railMv = overridden
                         ? UnitsToMillivolts(setting->targetUnits)
                         : (int64_t{stored} * c.mvPerCount * divider + c.r2 / 2) / c.r2;
    // A large negative offset stops at 0 V, which keeps the count below from going negative.
    railMv = std::max<int64_t>(0, railMv + offsetMv);
    const int64_t perCount = int64_t{c.mvPerCount} * divider;
    // Adding half a divisor rounds to the nearest count. With stored 150, 8 mV per count, r1 0 and
    // r2 1, the rail is 1200 mV; an offset of -49 mV leaves 1151, and (1151 + 4) / 8 reads as 144.
    const int64_t counts = (railMv * c.r2 + perCount / 2) / perCount;
    // A rail beyond the register's range reads as full scale instead of wrapping to a small count.
    return static_cast<uint8_t>(std::min<int64_t>(counts, 0xFF));
}

// Passes the curve speed through the hardware monitor's output control for the header's bank.
// Without a monitor the curve comes back unchanged; otherwise the result is capped to fit the two
// registers.
uint32_t SensorWindow::FanHeaderSpeed(const FanHeader& fan, uint32_t curveRpm) const {
    const HardwareMonitor* monitor = board_->Find<HardwareMonitor>();
    if (monitor == nullptr)
        return curveRpm;
    return std::min<uint32_t>(monitor->FanSpeed(fan.hwmBank, curveRpm, fan.fullRpm), 0xFFFF);
}

// Matches the high-byte register only, and the first match in profile order wins. The pointer
// refers into signals_, so it is valid only until that list changes; null tells the caller to use
// the stored pair.
const SensorSignal* SensorWindow::Ec1FanSignal(uint8_t bank, uint8_t reg) const {
    for (const SensorSignal& signal : signals_) {
        if (signal.onEc1 && signal.kind == SensorSignal::Kind::Fan && signal.bank == bank &&
            signal.reg == reg)
            return &signal;
    }
    return nullptr;
}

// Resolves a register in a fixed order: the core voltage channel, then a fan header's pair, then
// plain signals and stored bytes. An earlier match hides the later ones.
uint8_t SensorWindow::Reading(uint8_t reg) const {
    if (coreVoltage_ && reg == coreVoltage_->reg)
        return CoreVoltageReading(registers_[reg]);
    for (const FanHeader& fan : fans_) {
        if (fan.onEc1 || (reg != fan.reg && reg != static_cast<uint8_t>(fan.reg + 1)))
            continue;
        // Even a one-byte read needs the whole 16-bit curve, because the output control acts on
        // the full speed. SignalReading is used since Reading would find this same header again
        // and recurse without end.
        const uint32_t curve = uint32_t{SignalReading(fan.reg)} << 8 |
                               SignalReading(static_cast<uint8_t>(fan.reg + 1));
        const uint32_t speed = FanHeaderSpeed(fan, curve);
        return static_cast<uint8_t>(reg == fan.reg ? speed >> 8 : speed);
    }
    return SignalReading(reg);
}

// The value before any header control. The first signal covering the register decides, so drifts
// on one register do not add up, and a register no signal covers gives its stored byte.
uint8_t SensorWindow::SignalReading(uint8_t reg) const {
    const uint64_t since = board_->Clock().NowUs() - powerOnUs_;
    for (const SensorSignal& signal : signals_) {
        if (signal.onEc1)
            continue;
        if (signal.kind == SensorSignal::Kind::Fan) {
            if (reg == signal.reg)
                return static_cast<uint8_t>(signal.ValueAt(since) >> 8);
            if (reg == static_cast<uint8_t>(signal.reg + 1))
                return static_cast<uint8_t>(signal.ValueAt(since));
        } else if (reg == signal.reg) {
            return static_cast<uint8_t>(static_cast<int8_t>(registers_[reg]) +
                                        signal.ValueAt(since));
        }
    }
    return registers_[reg];
}

uint32_t SensorWindow::PortRead(uint16_t port, uint32_t size) {
    uint32_t value = 0;
    for (uint32_t i = 0; i < size; ++i) {
        // Bytes are assembled lowest port first, and those past the window's end read as 0xFF: a
        // 4-byte read at 0x0AFE takes registers 0xFE and 0xFF, then fills the upper half with
        // ones.
        const uint32_t reg = static_cast<uint32_t>(port - kBase) + i;
        value |= uint32_t{reg <= 0xFF ? Reading(static_cast<uint8_t>(reg)) : uint8_t{0xFF}}
                 << (8 * i);
    }
    return value;
}

}  // namespace board
