// Group 0x06: the hardware monitor's temperatures, fan speeds and voltages. Each reading is
// taken fresh on every get, from the sensor window (byte ports 0x0A00 + register) or from
// EC1's banked registers, and converted to tenths of a degree Celsius, RPM or millivolts.
#pragma once

#include <cstdint>
#include <span>

#include "item.h"

namespace items {

enum class SensorSource : uint8_t {
    Window = 1,  // byte ports at kSensorWindowBase + register
    Ec1 = 2,     // EC1, bank selected through register 0xFF
};

enum class SensorKind : uint8_t { Temperature, FanSpeed, Voltage };

// A resistor divider in front of a voltage input: reading = ((R1 + R2) * v - offset * R1) / R2,
// rounded. R1 = R2 = 0 means the input is read directly.
struct SensorDivider {
    uint32_t offset = 0;
    uint32_t r1 = 0;
    uint32_t r2 = 0;
};

// What the host shows: default, minimum, count, lower and upper limit (step 1).
struct SensorScale {
    int32_t defaultValue, minimum, count, lower, upper;
};

inline constexpr int8_t kNoSensorFan = -1;
inline constexpr int8_t kNoStatusByte = -1;

// One sensor: its item, where its reading comes from and what the host shows. The table
// generates the sensor items; every object copies its row's channel at construction.
struct SensorRow {
    ItemId id;
    const char* name;
    SensorKind kind;
    SensorSource source;
    // EC1 bank; for fan speeds bit 7 marks an EC1 register pair and bits 6:0 give the bank.
    uint8_t bank;
    uint8_t reg;  // 16-bit readings: the high byte's register, the low byte at reg + 1
    SensorDivider divider;
    SensorScale scale;
    // Fan number (0-6) whose low-speed limit in "KeltGyreSetupData" sets the minimum.
    int8_t fan = kNoSensorFan;
    // "KeltHwmDeviceStatus" byte that reports the fan header unused (value 2).
    int8_t statusByte = kNoStatusByte;
};

// The channel an item copies from its row.
struct SensorChannel {
    ItemId id;
    SensorSource source;
    uint8_t bank;
    uint8_t reg;
    SensorDivider divider;
};

// Every sensor of group 0x06 in construction order.
std::span<const SensorRow> SensorTable();

inline constexpr uint16_t kSensorWindowBase = 0x0A00;
inline constexpr int32_t kInvalidTemperature = -3000;  // -300.0 degrees: no sensor
inline constexpr int32_t kFanStoppedBelowRpm = 165;

// Temperatures in tenths of a degree Celsius, signed.
class C_HWM_TEMPERATURE : public Item {
  public:
    explicit C_HWM_TEMPERATURE(const ItemDescriptor& descriptor);
    void GetItem(ItemStatus& status) override;

  private:
    SensorChannel m_channel;
};

// Fan and pump speeds in revolutions per minute.
class C_HWM_FAN_SPEED : public Item {
  public:
    explicit C_HWM_FAN_SPEED(const ItemDescriptor& descriptor);
    void GetItem(ItemStatus& status) override;

  private:
    SensorChannel m_channel;
};

// Voltages in millivolts.
class C_HWM_VOLTAGE : public Item {
  public:
    explicit C_HWM_VOLTAGE(const ItemDescriptor& descriptor);
    void GetItem(ItemStatus& status) override;

  private:
    SensorChannel m_channel;
};

// The conversions, shared by the items and their tests.
int32_t WindowTemperature(uint8_t raw);
int32_t Ec1Temperature(uint8_t raw);
uint32_t WindowVoltageCounts(uint8_t reg, uint8_t raw);
uint32_t Ec1VoltageCounts(uint8_t high, uint8_t low);
uint32_t ApplyDivider(const SensorDivider& divider, uint32_t millivolts);

}  // namespace items
