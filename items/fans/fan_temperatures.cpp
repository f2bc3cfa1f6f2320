// Temperatures the host hands down to EC1 so fans can follow them, and the constant one.
#include "embedded_controller.h"
#include "fan_items.h"
#include "global_lock.h"

namespace items {
namespace {

using channels::kEc1;

// EC1 bank 1 holds the host-supplied temperatures, one unsigned byte each (degrees Celsius).
constexpr uint8_t kHostTemperatureBank = 1;
constexpr uint8_t kBank0 = 0;
constexpr int32_t kHighestTemperature = 0xFF;
constexpr int32_t kOtherTemperature = 99;

}  // namespace

void C_GROUP4_TEMPERATURE_INPUT::GetItem(ItemStatus& status) {
    if (m_lastValue == -1) {
        status.result = kResultFailed;
        return;
    }
    status.value = m_lastValue;
    status.result = kResultDone;
}

void C_GROUP4_TEMPERATURE_INPUT::SetItem(ItemStatus& status) {
    // The register holds one byte: a hotter reading is sent as the hottest it can say, not
    // as its low byte (300 would read as 44).
    int32_t value = status.value;
    if (value < 0)
        value = 0;
    if (value > kHighestTemperature)
        value = kHighestTemperature;
    // Kept even when the lock is not obtained.
    m_lastValue = value;
    channels::GlobalLockHold lock(channels::kItemLockAttempts);
    if (!lock)
        return;
    channels::EcWrite(kEc1, channels::EC_BANK_SELECT, kHostTemperatureBank);
    channels::EcWrite(kEc1, m_ecRegister, static_cast<uint8_t>(value));
    channels::EcWrite(kEc1, channels::EC_BANK_SELECT, kBank0);
    status.result = kResultDone;
}

void C_GROUP4_OTHER_TEMPERATURE::GetItem(ItemStatus& status) {
    channels::GlobalLockHold lock(channels::kItemLockAttempts);
    if (!lock)
        return;
    status.value = kOtherTemperature;
    status.result = kResultDone;
}

}  // namespace items
