// The sensor window at 0x0A00-0x0AFF and the readings that follow the virtual clock (see
// board/sensor_window.h).
#include "board/sensor_window.h"

#include <fmt/format.h>

#include <algorithm>

#include "board/board.h"
#include "board/embedded_controller.h"

namespace board {
namespace {

SensorSignal ParseSignal(const nlohmann::json& entry, const std::string& path) {
    if (!entry.is_object())
        throw ProfileError(fmt::format("profile key '{}' must be an object", path));
    auto unsignedAt = [&](const char* key, uint64_t fallback, uint64_t max) {
        auto it = entry.find(key);
        return it == entry.end() ? fallback
                                 : ProfileNode::ParseUnsigned(*it, path + "." + key, max);
    };
    for (const auto& [key, value] : entry.items()) {
        static const char* const kKeys[] = {"at",        "bank",       "register", "fan_rpm",
                                            "start_rpm", "spin_up_ms", "drift",    "period_ms"};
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
    signal.reg = static_cast<uint8_t>(unsignedAt("register", 0, signal.onEc1 ? 0xFD : 0xFE));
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
        if (signal.periodUs == 0)
            throw ProfileError(fmt::format("profile key '{}.period_ms' must not be 0", path));
    }
    return signal;
}

}  // namespace

int32_t SensorSignal::ValueAt(uint64_t sinceOnUs) const {
    if (kind == Kind::Fan) {
        if (spinUpUs == 0 || sinceOnUs >= spinUpUs)
            return static_cast<int32_t>(fanRpm);
        const int64_t change = int64_t{fanRpm} - int64_t{startRpm};
        return static_cast<int32_t>(startRpm + change * static_cast<int64_t>(sinceOnUs) /
                                                   static_cast<int64_t>(spinUpUs));
    }
    // Triangle wave: 0 up to +drift, down to -drift, back to 0 over one period.
    const int64_t amplitude = driftDegrees;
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
        const auto reg = ProfileNode::ParseUnsigned(nlohmann::json(key), path, 0xFF);
        registers_[reg] =
            static_cast<uint8_t>(ProfileNode::ParseUnsigned(registers.Raw(key), path, 0xFF));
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

void SensorWindow::Attach(Board& board) {
    board_ = &board;
    powerOnUs_ = board.Clock().NowUs();
    if (present_)
        board.Ports().Claim(kBase, kLast, this, "sensor window");
    EmbeddedController* ec1 = board.Find<Ec1>();
    for (const SensorSignal& signal : signals_) {
        if (!signal.onEc1 || ec1 == nullptr)
            continue;
        auto since = [this] { return board_->Clock().NowUs() - powerOnUs_; };
        if (signal.kind == SensorSignal::Kind::Fan) {
            ec1->OnRead(signal.bank, signal.reg, [signal, since](uint8_t) {
                return static_cast<uint8_t>(signal.ValueAt(since()) >> 8);
            });
            ec1->OnRead(
                signal.bank, static_cast<uint8_t>(signal.reg + 1),
                [signal, since](uint8_t) { return static_cast<uint8_t>(signal.ValueAt(since())); });
        } else {
            ec1->OnRead(signal.bank, signal.reg, [signal, since](uint8_t stored) {
                return static_cast<uint8_t>(static_cast<int8_t>(stored) + signal.ValueAt(since()));
            });
        }
    }
}

uint8_t SensorWindow::Reading(uint8_t reg) const {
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
        const uint32_t reg = static_cast<uint32_t>(port - kBase) + i;
        value |= uint32_t{reg <= 0xFF ? Reading(static_cast<uint8_t>(reg)) : uint8_t{0xFF}}
                 << (8 * i);
    }
    return value;
}

}  // namespace board
