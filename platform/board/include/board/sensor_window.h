// The hardware monitor's sensor window: 256 byte-wide I/O ports at 0x0A00 + register, read
// only (temperatures in degrees as signed bytes, fan speeds as 16-bit RPM in a high/low
// register pair, voltages as counts). Writes are dropped.
//
// Readings can follow the virtual clock, in the window or in EC1's banked registers (the
// device attaches EC1 read hooks for those), so a watched view shows change:
//   - a fan changes linearly from `start_rpm` (default 0) to `fan_rpm` over `spin_up_ms` after
//     power-on, then holds it (a 16-bit
//     value: the register given is the high byte, the next one the low byte);
//   - a temperature drifts around its register's byte by up to `drift` degrees, a triangle
//     wave of `period_ms` (integer arithmetic, the same in both widths).
//
//   "sensor_window": {
//     "present": true,
//     "registers": { "0x71": 42, "0x00": "0x8D" },
//     "signals": [ { "at": "window", "register": "0x3C", "fan_rpm": 1450, "spin_up_ms": 3000 },
//                  { "at": "ec1", "bank": 0, "register": "0xB0", "fan_rpm": 1650 },
//                  { "at": "window", "register": "0x71", "drift": 4, "period_ms": 20000 } ]
//   }
//
// `present` false leaves the ports unclaimed (every register reads 0xFF).
//
// The core voltage channel follows the processor: its register holds the reading at the
// voltage the processor asks for by itself; with an offset, or an override target, in the
// overclocking mailbox's IA-core setting (domain 0, point 0) the channel reads the rail that
// results, through the board's divider (the ADC sees rail x r2 / (r1 + r2) in steps of
// `mv_per_count`):
//
//   "core_voltage": { "register": "0x00", "mv_per_count": 8, "r1": 100, "r2": 909 }
//
// A fan's speed follows its header's output control in the hardware monitor (see
// board/hardware_monitor.h): each entry of `fans` names a speed register pair, in the window
// or in EC1, the hardware-monitor bank that drives the fan and the fan's full speed; under the
// automatic curve the pair reads as above, in manual mode full speed x duty / 255.
//
//   "fans": [ { "at": "window", "register": "0x3C", "hwm_bank": "0x02", "full_rpm": 2200 } ]
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board/device.h"
#include "board/ports.h"

namespace board {

// A reading that follows the virtual clock.
struct SensorSignal {
    enum class Kind : uint8_t { Fan, Drift };
    Kind kind = Kind::Fan;
    bool onEc1 = false;  // else the sensor window
    uint8_t bank = 0;    // EC1 bank
    uint8_t reg = 0;
    uint32_t fanRpm = 0;
    uint32_t startRpm = 0;  // the speed at power-on
    uint64_t spinUpUs = 0;
    int32_t driftDegrees = 0;
    uint64_t periodUs = 0;

    // Fan: the RPM at `sinceOnUs` after power-on. Drift: the offset in degrees.
    int32_t ValueAt(uint64_t sinceOnUs) const;
};

class SensorWindow : public Device, public PortDevice {
  public:
    static constexpr uint16_t kBase = 0x0A00;
    static constexpr uint16_t kLast = 0x0AFF;

    void Configure(const ProfileNode& section) override;
    void Attach(Board& board) override;

    uint32_t PortRead(uint16_t port, uint32_t size) override;
    void PortWrite(uint16_t, uint32_t, uint32_t, const SmiRegisters&) override {}

    // The byte a read of `reg` gives now (signals applied); board-side, not logged.
    uint8_t Reading(uint8_t reg) const;
    void SetRegister(uint8_t reg, uint8_t value) { registers_[reg] = value; }
    const std::vector<SensorSignal>& Signals() const { return signals_; }

    // A fan speed register pair and the header output that drives the fan.
    struct FanHeader {
        bool onEc1 = false;
        uint8_t bank = 0;  // EC1 bank
        uint8_t reg = 0;   // high byte; the low byte is the next register
        uint8_t hwmBank = 0;
        uint32_t fullRpm = 0;
    };

    // The board's sense path of the core rail into the window.
    struct CoreVoltageChannel {
        uint8_t reg = 0;
        uint32_t mvPerCount = 8;
        uint32_t r1 = 0;
        uint32_t r2 = 1;
    };

  private:
    // The core voltage channel's byte for the stored byte, under the mailbox's setting.
    uint8_t CoreVoltageReading(uint8_t stored) const;
    // A window byte as the stored registers and the signals give it, before the couplings.
    uint8_t SignalReading(uint8_t reg) const;
    // A fan pair's 16-bit speed under its header's output control, from the speed it would
    // read under the automatic curve.
    uint32_t FanHeaderSpeed(const FanHeader& fan, uint32_t curveRpm) const;
    // The EC1 fan signal on this register pair, if any.
    const SensorSignal* Ec1FanSignal(uint8_t bank, uint8_t reg) const;

    Board* board_ = nullptr;
    std::optional<CoreVoltageChannel> coreVoltage_;
    std::vector<FanHeader> fans_;
    bool present_ = true;
    std::array<uint8_t, 256> registers_{};
    std::vector<SensorSignal> signals_;
    uint64_t powerOnUs_ = 0;
};

}  // namespace board
