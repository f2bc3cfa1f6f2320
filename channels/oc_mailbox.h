// The processor's overclocking mailbox behind MSR 0x150. Software writes a command word and a
// data dword with the run/busy bit (63) set; the processor carries the command out and, when
// bit 63 reads clear again, has replaced the command byte with a completion status and the
// data dword with its answer:
//
//   bits 31:0  data (in), response data (out)     bits 47:40 parameter 1 (the domain)
//   bits 39:32 command (in), status (out)          bits 55:48 parameter 2 (the V/F point)
//   bit  63    run/busy
//
// A transaction costs at least 12 ms of tick-count busy-waits: a wait before the write, a wait
// after it, and 10 ms between the two reads of the response, which must agree. The mailbox is
// one processor-wide resource; callers make one request at a time.
#pragma once

#include <cstdint>

namespace channels {

inline constexpr uint32_t MSR_OC_MAILBOX = 0x150;  // overclocking mailbox
// Set by a write to start a command, cleared by the processor when the answer is in.
inline constexpr uint64_t OC_MAILBOX_RUN_BUSY = uint64_t{1} << 63;
// Interface selector of the MSR mailbox, the only interface the items use.
inline constexpr uint32_t kOcInterfaceMsr = 2;

// Return codes of the transaction operations.
inline constexpr uint32_t kOcSuccess = 0;
inline constexpr uint32_t kOcInterfaceUnsupported = 1;
inline constexpr uint32_t kOcMailboxBusy = 0x80000012;
inline constexpr uint32_t kOcReadbackMismatch = 0x80000002;

// Command numbers (bits 7:0 of the command word).
inline constexpr uint8_t kOcGetCapabilities = 0x01;
inline constexpr uint8_t kOcGetVfSettings = 0x10;
inline constexpr uint8_t kOcSetVfSettings = 0x11;
inline constexpr uint8_t kOcGetFivrConfig = 0x14;
inline constexpr uint8_t kOcSetFivrConfig = 0x15;
// Command words the items send themselves, parameters 0. 0x1A reads the AVX ratio offset and
// also writes it: a read sends data 0, a write sends the answer with bits 9:5 replaced.
inline constexpr uint32_t kOcAvxOffsetCommand = 0x1A;
inline constexpr uint32_t kOcReadBaseClockCommand = 0x22;
inline constexpr uint32_t kOcWriteBaseClockCommand = 0x23;
inline constexpr uint32_t kOcAvxOffsetShift = 5;
inline constexpr uint32_t kOcAvxOffsetMask = 0x1Fu << kOcAvxOffsetShift;
inline constexpr uint32_t kOcBaseClockMask = 0xFFFFF;  // bits 19:0, kHz

// Voltage domains (parameter 1).
inline constexpr uint8_t kOcDomainIaCores = 0;
inline constexpr uint8_t kOcDomainGraphics = 1;
inline constexpr uint8_t kOcDomainCache = 2;
inline constexpr uint8_t kOcDomainSystemAgent = 4;
inline constexpr uint8_t kOcDomainL2 = 5;

// Answer of command 0x01 for `Domain`.
struct OcCapabilities {
    uint8_t MaxRatio;
    uint8_t RatioSupported;
    uint8_t OverrideSupported;
    uint8_t OffsetSupported;
    uint8_t Domain;
};

// Voltage/frequency settings of one domain and V/F point (commands 0x10 and 0x11); two
// dwords, passed by value.
struct VfSettings {
    uint8_t MaxOcRatio;
    uint8_t VoltageTargetMode;  // bit 0 only
    uint16_t VoltageTarget;     // mV
    int16_t VoltageOffset;      // mV
    uint8_t VfPoint;
    uint8_t Domain;
};
static_assert(sizeof(VfSettings) == 8);

// FIVR configuration (commands 0x14 and 0x15): data bits 2 and 3 as two flags.
struct FivrConfig {
    uint8_t Bit2;
    uint8_t Bit3;
};

// The upper and lower halves of an MSR 0x150 write, bit 63 aside: data dword, then command,
// parameter 1, parameter 2 and a zero byte.
struct OcCommandImage {
    uint32_t data;
    uint8_t command;
    uint8_t param1;
    uint8_t param2;
    uint8_t zero;

    // Command in bits 7:0, parameter 1 in 15:8, parameter 2 in 23:16.
    uint32_t CommandWord() const {
        return command | uint32_t{param1} << 8 | uint32_t{param2} << 16;
    }
};

// Images of the requests on each record. A command number that does not belong to the
// record gives an all-zero image.
OcCommandImage BuildOcCommand(const OcCapabilities& request, uint8_t command);
OcCommandImage BuildOcCommand(const VfSettings& request, uint8_t command);
OcCommandImage BuildOcCommand(const FivrConfig& request, uint8_t command);

// Poll bit 63 up to 1000 times, 1 ms apart: kOcSuccess or kOcMailboxBusy.
uint32_t OcMailboxWaitReady(uint32_t interfaceSelector);

// One transaction. The command is written even when the mailbox stayed busy beforehand (the
// result is then kOcMailboxBusy). On kOcReadbackMismatch neither `status` nor `data` is
// written; otherwise `status` holds the status byte and OcMailboxRead's `data` the answer.
uint32_t OcMailboxWrite(uint32_t interfaceSelector, uint32_t commandWord, uint32_t data,
                        uint32_t* status);
uint32_t OcMailboxRead(uint32_t interfaceSelector, uint32_t commandWord, uint32_t* data,
                       uint32_t* status);

// Whether the last transaction completed: the mailbox was free before it, cleared bit 63
// after it, and its two response reads agreed, whatever status the processor answered.
bool OcMailboxLastTransactionCompleted();

// A request did what it was asked: the transaction completed (code 0) and the processor
// answered status 0. A read-back mismatch leaves the status as it was, so callers test both.
inline bool OcSucceeded(uint32_t code, uint32_t status) {
    return code == kOcSuccess && status == 0;
}

// The requests on interface 2. Each returns the transaction's code; a Get decodes the answer
// into the record only when the code and the status are both 0.
uint32_t GetOcCapabilities(OcCapabilities* capabilities, uint32_t* status);
uint32_t GetVfSettings(VfSettings* settings, uint32_t* status);
uint32_t SetVfSettings(VfSettings settings, uint32_t* status);
uint32_t GetFivrConfig(FivrConfig* config, uint32_t* status);
uint32_t SetFivrConfig(FivrConfig config, uint32_t* status);

// Millivolts to and from the mailbox's 1/1024-volt units. A target is a 12-bit field
// (largest 3999 mV), an offset an 11-bit two's-complement field (-999 to +999 mV); the
// encoders clamp to what the field holds.
inline constexpr uint32_t kOcMaxVoltageTargetMv = 3999;
inline constexpr int32_t kOcMaxVoltageOffsetMv = 999;
uint32_t EncodeVoltage(uint32_t millivolts);
uint32_t DecodeVoltage(uint32_t units);
uint32_t EncodeVoltageOffset(int32_t millivolts);
int32_t DecodeVoltageOffset(uint32_t units);

}  // namespace channels
