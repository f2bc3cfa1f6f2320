#include "oc_mailbox.h"

#include "delay.h"
#include "msr.h"
#include "transaction_record.h"

namespace channels {
namespace {

constexpr uint32_t kWaitPolls = 1000;
constexpr uint32_t kWaitPollMs = 1;
// The response is read twice this far apart; a change of both halves means it was not stable.
constexpr uint32_t kResponseSettleMs = 10;

constexpr uint32_t kStatusShift = 32;
constexpr uint32_t kStatusMask = 0xFF;

// Command 0x11 data dword.
constexpr uint32_t kVfRatioMask = 0xFF;
// The fields fill the dword without overlap: ratio in bits 7:0, target in 19:8, mode in bit 20,
// offset in 31:21.
constexpr uint32_t kVfTargetShift = 8;
constexpr uint32_t kVfTargetMask = 0xFFF;
constexpr uint32_t kVfModeShift = 20;
constexpr uint32_t kVfOffsetShift = 21;
constexpr uint32_t kVfOffsetMask = 0x7FF;
constexpr uint32_t kVfOffsetSignBit = 0x400;
constexpr uint32_t kVfOffsetMagnitudeMask = 0x3FF;

// Command 0x01 answer.
constexpr uint32_t kCapRatioSupportedBit = 8;
constexpr uint32_t kCapOverrideSupportedBit = 9;
constexpr uint32_t kCapOffsetSupportedBit = 10;

// Commands 0x14 and 0x15.
constexpr uint32_t kFivrBit2 = 2;
constexpr uint32_t kFivrBit3 = 3;

constexpr uint32_t Bit(uint32_t data, uint32_t bit) {
    return (data >> bit) & 1;
}

bool g_lastCompleted = true;

uint32_t Transaction(uint32_t interfaceSelector, uint32_t commandWord, uint32_t data,
                     uint32_t* responseData, uint32_t* status) {
    // Completed: the mailbox was free before the command, carried it out (bit 63 cleared
    // again) and gave a stable answer. A non-zero status is the processor's answer to a
    // completed command. The return code stays the protocol's: the wait after the write is
    // not part of it.
    g_lastCompleted = false;
    const uint32_t waitResult = OcMailboxWaitReady(interfaceSelector);
    if (interfaceSelector != kOcInterfaceMsr) {
        RecordTransaction(false);
        return kOcInterfaceUnsupported;
    }
    const uint64_t request = uint64_t{commandWord} << 32 | OC_MAILBOX_RUN_BUSY | data;
    hal::WriteMsr(MSR_OC_MAILBOX, request);
    const bool requestTaken = hal::MsrLastAccessCompleted();
    const uint32_t doneResult = OcMailboxWaitReady(interfaceSelector);

    const uint64_t first = hal::ReadMsr(MSR_OC_MAILBOX);
    const bool firstRead = hal::MsrLastAccessCompleted();
    hal::DelayMs(kResponseSettleMs);
    const uint64_t second = hal::ReadMsr(MSR_OC_MAILBOX);
    // A request the processor refused (#GP) never ran, and a response read it refused gave no
    // answer: what the register holds is no reply to this command.
    if (!requestTaken || !firstRead || !hal::MsrLastAccessCompleted()) {
        RecordTransaction(false);
        return kOcReadbackMismatch;
    }
    const bool upperChanged = (first >> 32) != (second >> 32);
    const bool lowerChanged = static_cast<uint32_t>(first) != static_cast<uint32_t>(second);
    if (upperChanged && lowerChanged) {
        RecordTransaction(false);
        return kOcReadbackMismatch;
    }

    *status = static_cast<uint32_t>(first >> kStatusShift) & kStatusMask;
    if (responseData)
        *responseData = static_cast<uint32_t>(first);
    g_lastCompleted = waitResult == kOcSuccess && doneResult == kOcSuccess;
    RecordTransaction(g_lastCompleted);
    return waitResult;
}

// One read request; `data` holds the answer, to be decoded only when the result is true.
bool RunGet(const OcCommandImage& image, uint32_t* data, uint32_t* status, uint32_t* code) {
    *data = image.data;
    *code = OcMailboxRead(kOcInterfaceMsr, image.CommandWord(), data, status);
    // The code is tested first because a readback mismatch leaves `*status` unwritten.
    return *code == kOcSuccess && *status == 0;
}

}  // namespace

OcCommandImage BuildOcCommand(const OcCapabilities& request, uint8_t command) {
    OcCommandImage image{};
    if (command == kOcGetCapabilities) {
        image.command = command;
        image.param1 = request.Domain;
    }
    return image;
}

OcCommandImage BuildOcCommand(const VfSettings& request, uint8_t command) {
    OcCommandImage image{};
    if (command != kOcGetVfSettings && command != kOcSetVfSettings)
        return image;
    image.command = command;
    image.param1 = request.Domain;
    image.param2 = request.VfPoint;
    // A read carries only the domain and the point; its data dword stays 0.
    if (command == kOcSetVfSettings) {
        // Each value is masked to its field so that it cannot spill into the next. Ratio 50,
        // target 1200 mV, mode 1 and offset -50 mV encode as 0x32, 0x4CD, 1 and 0x7CD, which
        // combine to 0xF9B4CD32.
        image.data = (request.MaxOcRatio & kVfRatioMask) |
                     (EncodeVoltage(request.VoltageTarget) & kVfTargetMask) << kVfTargetShift |
                     uint32_t{request.VoltageTargetMode & 1u} << kVfModeShift |
                     (EncodeVoltageOffset(request.VoltageOffset) & kVfOffsetMask) << kVfOffsetShift;
    }
    return image;
}

OcCommandImage BuildOcCommand(const FivrConfig& request, uint8_t command) {
    OcCommandImage image{};
    if (command != kOcGetFivrConfig && command != kOcSetFivrConfig)
        return image;
    image.command = command;
    if (command == kOcSetFivrConfig) {
        image.data = uint32_t{request.Bit2 & 1u} << kFivrBit2 |  //
                     uint32_t{request.Bit3 & 1u} << kFivrBit3;
    }
    return image;
}

uint32_t OcMailboxWaitReady(uint32_t interfaceSelector) {
    uint16_t polls = 0;
    bool busy = true;
    // Every wait sleeps at least once, even when the first poll finds the mailbox free.
    do {
        if (interfaceSelector == kOcInterfaceMsr) {
            const uint64_t mailbox = hal::ReadMsr(MSR_OC_MAILBOX);
            // A poll the processor refused (#GP) says nothing: the mailbox counts as busy.
            busy = !hal::MsrLastAccessCompleted() || (mailbox & OC_MAILBOX_RUN_BUSY) != 0;
        }
        hal::DelayMs(kWaitPollMs);
        ++polls;
    } while (busy && polls < kWaitPolls);
    return busy ? kOcMailboxBusy : kOcSuccess;
}

uint32_t OcMailboxWrite(uint32_t interfaceSelector, uint32_t commandWord, uint32_t data,
                        uint32_t* status) {
    return Transaction(interfaceSelector, commandWord, data, nullptr, status);
}

uint32_t OcMailboxRead(uint32_t interfaceSelector, uint32_t commandWord, uint32_t* data,
                       uint32_t* status) {
    // `*data` is both input and output: its value is sent with the command, then replaced by the
    // answer, so callers must set it beforehand.
    return Transaction(interfaceSelector, commandWord, *data, data, status);
}

bool OcMailboxLastTransactionCompleted() {
    return g_lastCompleted;
}

uint32_t GetOcCapabilities(OcCapabilities* capabilities, uint32_t* status) {
    uint32_t data = 0, code = 0;
    if (RunGet(BuildOcCommand(*capabilities, kOcGetCapabilities), &data, status, &code)) {
        // An answer of 0x732 gives MaxRatio 50 (0x32) and sets all three flags, from bits 8, 9 and
        // 10.
        capabilities->MaxRatio = static_cast<uint8_t>(data & 0xFF);
        capabilities->RatioSupported = static_cast<uint8_t>(Bit(data, kCapRatioSupportedBit));
        capabilities->OverrideSupported = static_cast<uint8_t>(Bit(data, kCapOverrideSupportedBit));
        capabilities->OffsetSupported = static_cast<uint8_t>(Bit(data, kCapOffsetSupportedBit));
    }
    return code;
}

uint32_t GetVfSettings(VfSettings* settings, uint32_t* status) {
    uint32_t data = 0, code = 0;
    // Domain and VfPoint select what is read and keep their values; the other fields change only
    // on success.
    if (RunGet(BuildOcCommand(*settings, kOcGetVfSettings), &data, status, &code)) {
        settings->MaxOcRatio = static_cast<uint8_t>(data & kVfRatioMask);
        settings->VoltageTargetMode = static_cast<uint8_t>(Bit(data, kVfModeShift));
        settings->VoltageTarget =
            static_cast<uint16_t>(DecodeVoltage((data >> kVfTargetShift) & kVfTargetMask));
        settings->VoltageOffset =
            static_cast<int16_t>(DecodeVoltageOffset((data >> kVfOffsetShift) & kVfOffsetMask));
    }
    return code;
}

uint32_t SetVfSettings(VfSettings settings, uint32_t* status) {
    // The command carries every field of the record, so a caller that wants to change one must
    // fill in the others with the values to keep, for instance from GetVfSettings.
    const OcCommandImage image = BuildOcCommand(settings, kOcSetVfSettings);
    return OcMailboxWrite(kOcInterfaceMsr, image.CommandWord(), image.data, status);
}

uint32_t GetFivrConfig(FivrConfig* config, uint32_t* status) {
    uint32_t data = 0, code = 0;
    if (RunGet(BuildOcCommand(*config, kOcGetFivrConfig), &data, status, &code)) {
        config->Bit2 = static_cast<uint8_t>(Bit(data, kFivrBit2));
        config->Bit3 = static_cast<uint8_t>(Bit(data, kFivrBit3));
    }
    return code;
}

uint32_t SetFivrConfig(FivrConfig config, uint32_t* status) {
    // Only bits 2 and 3 are taken from the record; the rest of the data dword is sent as 0.
    const OcCommandImage image = BuildOcCommand(config, kOcSetFivrConfig);
    return OcMailboxWrite(kOcInterfaceMsr, image.CommandWord(), image.data, status);
}

uint32_t EncodeVoltage(uint32_t millivolts) {
    if (millivolts == 0)
        return 0;
    // 3999 mV is the largest target the 12-bit field holds (0xFFF).
    if (millivolts > kOcMaxVoltageTargetMv)
        millivolts = kOcMaxVoltageTargetMv;
    // Adding 500 rounds to the nearest unit: 1200 mV gives 1229300 / 1000 = 1229. The clamp above
    // also keeps the product well inside 32 bits.
    return (millivolts * 1024 + 500) / 1000;
}

uint32_t DecodeVoltage(uint32_t units) {
    if (units == 0)
        return 0;
    // Adding half the divisor rounds to nearest, which brings an encoded value back to its
    // millivolts: 1229 units give 1229512 / 1024 = 1200.
    return (units * 1000 + 512) / 1024;
}

uint32_t EncodeVoltageOffset(int32_t millivolts) {
    if (millivolts == 0)
        return 0;
    // +1000 mV would land in the negative half of the 11-bit field.
    uint32_t magnitude = static_cast<uint32_t>(millivolts < 0 ? -millivolts : millivolts);
    if (magnitude > static_cast<uint32_t>(kOcMaxVoltageOffsetMv))
        magnitude = kOcMaxVoltageOffsetMv;
    const uint32_t units = (magnitude * 1024 + 500) / 1000;
    // Unsigned negation and the mask form the 11-bit two's complement: -50 mV is 51 units, and 0 -
    // 51 masked is 0x7CD.
    return (millivolts < 0 ? 0u - units : units) & kVfOffsetMask;
}

int32_t DecodeVoltageOffset(uint32_t units) {
    units &= kVfOffsetMask;
    if (units == 0)
        return 0;
    const bool negative = (units & kVfOffsetSignBit) != 0;
    // Negating again recovers the magnitude: 0x7CD has the sign bit set and yields 51, which
    // converts to 50 and returns as -50 mV.
    const uint32_t magnitude = negative ? (0u - units) & kVfOffsetMagnitudeMask : units;
    const int32_t millivolts = static_cast<int32_t>((magnitude * 1000 + 512) / 1024);
    return negative ? -millivolts : millivolts;
}

}  // namespace channels
