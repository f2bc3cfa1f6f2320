// Fan modes: the mode the firmware variables give a header, and the low-speed switch with
// the header's DC/PWM drive.
#include "fan_channels.h"
#include "fan_items.h"
#include "firmware_variables.h"
#include "global_lock.h"
#include "pch_gpio.h"
#include "super_io.h"
#include "trace.h"
#include "variable_mailbox.h"

namespace items {
namespace {

constexpr ItemId kCpuFanPwmDc = 0x04060018;
constexpr ItemId kAux1LowSpeedSwitch = 0x040D005D;

// Control byte of a fan's "KeltGyreSetupData" record, and the mode it gives.
enum FanControl : uint8_t { kFollowDetected = 0, kControlMode1 = 1, kControlMode2 = 2 };
constexpr uint8_t kDetectedMode1 = 1;

// Super I/O logical device 0x0D: the low-speed switches (one bit per fan in 0xE1) and, in
// 0x2C bit 3, a control that is cleared whenever the fan 3 switch changes.
constexpr uint8_t kSwitchLdn = 0x0D;
constexpr uint8_t kSwitchRegister = 0xE1;
constexpr uint8_t kAux1ControlRegister = 0x2C;
constexpr uint8_t kAux1ControlBit = 0x08;

enum SwitchMode : uint8_t { kSwitchOff = 0, kSwitchOn = 1 };
enum SubMode : uint8_t { kDcDrive = 0, kPwmDrive = 1 };
// Bytes the low-speed set reads from the parameter buffer: mode, sub-mode.
constexpr uint32_t kSwitchRequestSize = 2;
// What the low-speed set leaves in the status record's buffer size.
constexpr uint32_t kSwitchBufferSizeAnswer = 18;

constexpr uint8_t kPinOutput = 0;
constexpr uint8_t kPinInput = 1;

uint8_t VariableByte(const FirmwareVariableRef& variable, uint32_t offset) {
    return static_cast<uint8_t>(
        channels::ReadFirmwareVariable(variable.name, variable.guid, offset, 1));
}

}  // namespace

std::optional<FanChannel> FindFanChannel(uint32_t fanNumber) {
    for (const FanChannel& channel : FanChannelTable) {
        if (channel.hwmBank != 0 && channel.fanNumber == fanNumber)
            return channel;
    }
    return std::nullopt;
}

void C_GROUP4_AUTO_DETECT::GetItem(ItemStatus& status) {
    hal::Trace("Group04 Auto detect - GetItem 0x%x.\n", Id());
    channels::GlobalLockHold lock(channels::kItemLockAttempts);
    if (!lock)
        return;
    const uint8_t detectMode = VariableByte(kFanSetupFeaturesVariable, m_fan);
    const uint8_t control = VariableByte(kGyreSetupVariable, m_fan * kGyreSetupRecordSize);
    hal::Trace("Group04 GetFanModeFromNVRAM DetectMode = %x, Control = %x\n", detectMode, control);
    int32_t mode = 0;
    switch (control) {
        case kFollowDetected:
            mode = detectMode == kDetectedMode1 ? 1 : 2;
            break;
        case kControlMode1:
            mode = 1;
            break;
        case kControlMode2:
            mode = 2;
            break;
        default:
            // No mode belongs to another control byte.
            status.result = kResultFailed;
            return;
    }
    status.value = Id() == kCpuFanPwmDc ? mode - 1 : mode;
    status.result = kResultDone;
}

void C_GROUP4_EQ_MODE::GetItem(ItemStatus& status) {
    hal::Trace("Group04 EQ mode - GetItem 0x%x, ", Id());
    const auto channel = FindFanChannel(m_fan);
    if (!channel || channel->modeControl == 0) {
        status.result = kResultFailed;
        return;
    }
    status.value = channels::PchGpioReadRxState(channel->modeDetectPad);
    hal::Trace("Mode %d (PWM=1, DC=0).\n", status.value);
    status.result = kResultDone;
}

void C_GROUP4_EQ_MODE::SetItem(ItemStatus& status) {
    // The request is two bytes of the host's buffer; without them there is nothing to do.
    if (status.buffer == nullptr || status.bufferSize < kSwitchRequestSize) {
        status.result = kResultFailed;
        return;
    }
    status.bufferSize = kSwitchBufferSizeAnswer;
    hal::Trace("Group04 EQ mode - SetItem 0x%x.\n", Id());
    const auto channel = FindFanChannel(m_fan);
    if (!channel || channel->modeControl == 0) {
        status.result = kResultFailed;
        return;
    }
    const auto* request = static_cast<const uint8_t*>(status.buffer);
    m_mode = request[0];
    m_subMode = request[1];

    channels::GlobalLockHold lock(channels::kItemLockAttempts);
    if (!lock)
        return;
    if (m_mode == kSwitchOn || m_mode == kSwitchOff) {
        if (m_mode == kSwitchOn)
            channels::SioSetBits(kSwitchLdn, kSwitchRegister, m_switchBit);
        else
            channels::SioClearBits(kSwitchLdn, kSwitchRegister, m_switchBit);
        // A switch the chip did not answer for stays as it was, and the header's drive with it.
        if (!channels::SioLastTransactionCompleted()) {
            status.result = kResultFailed;
            return;
        }
        if (Id() == kAux1LowSpeedSwitch)
            channels::SioClearBits(kSwitchLdn, kAux1ControlRegister, kAux1ControlBit);
    }
    if (m_mode == kSwitchOff && m_subMode == kDcDrive) {
        hal::Trace("DC Mode\n");
        OemLib::ConfigSioGpio(channel->dcPwmPinA, kPinOutput, 0);
        OemLib::ConfigSioGpio(channel->dcPwmPinB, kPinOutput, 0);
    } else if (m_mode == kSwitchOff && m_subMode == kPwmDrive) {
        hal::Trace("PWM MODE\n");
        OemLib::ConfigSioGpio(channel->dcPwmPinA, kPinOutput, 1);
        OemLib::ConfigSioGpio(channel->dcPwmPinB, kPinInput, 0);
    }
    status.result = kResultDone;
}

}  // namespace items
