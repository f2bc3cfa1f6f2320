#include "spi_controller.h"

#include "os/os.h"
#include "physical_memory.h"

namespace fwplugin {
namespace {

// HSFSTS_CTL, hardware-sequencing flash status and control. Its low byte is the status.
constexpr uint32_t HSFSTS = 0x04;
constexpr uint8_t HSFSTS_FDONE = 1u << 0;  // flash cycle done, write 1 to clear
constexpr uint8_t HSFSTS_FCERR = 1u << 1;  // flash cycle error, write 1 to clear
constexpr uint8_t HSFSTS_AEL = 1u << 2;    // access error log, write 1 to clear
constexpr uint8_t HSFSTS_SCIP = 1u << 5;   // SPI cycle in progress
constexpr uint8_t kClearStatus = HSFSTS_FDONE | HSFSTS_FCERR | HSFSTS_AEL;
// Its high half is the control: go bit, cycle type (FCYCLE 0 is a read), data byte count
// minus one from bit 8.
constexpr uint32_t HSFCTL = 0x06;
constexpr uint16_t HSFCTL_FGO = 1u << 0;   // flash cycle go, reads 0
constexpr uint32_t HSFCTL_FDBC_SHIFT = 8;  // flash data byte count - 1
constexpr uint32_t FADDR = 0x08;           // flash address
constexpr uint32_t FDATA0 = 0x10;          // first of the sixteen flash data words
constexpr uint32_t kMaxCycleBytes = 64;

// A 64-byte read cycle takes microseconds. A controller that has not finished after this
// many polls, or after a second, never will: the read fails rather than hand back whatever
// the data registers hold.
constexpr uint32_t kMaxPolls = 0x4000000;
constexpr uint32_t kCycleTimeoutMs = 1000;
// Polls before the clock is consulted: a healthy cycle is done long before.
constexpr uint32_t kPollsBeforeClock = 64;

bool CycleOver(uint8_t status) {
    return (status & HSFSTS_SCIP) == 0 || (status & HSFSTS_FDONE) != 0;
}

// The polls after the first, with the clock consulted after kPollsBeforeClock of them.
[[gnu::noinline]] bool WaitForCycleAfterFirstPoll(volatile uint8_t* registers) {
    uint32_t deadline = 0;
    for (uint32_t poll = 1; poll < kMaxPolls; ++poll) {
        if (CycleOver(hal::Load8(registers + HSFSTS)))
            return true;
        if (poll == kPollsBeforeClock)
            deadline = os::GetTickCount() + kCycleTimeoutMs;
        else if (poll > kPollsBeforeClock &&
                 static_cast<int32_t>(os::GetTickCount() - deadline) > 0)
            return false;
    }
    return false;
}

// The first poll is made in line: a controller that is not busy costs no call.
inline bool WaitForCycle(volatile uint8_t* registers) {
    return CycleOver(hal::Load8(registers + HSFSTS)) || WaitForCycleAfterFirstPoll(registers);
}

void StartReadCycle(volatile uint8_t* registers, uint32_t address, uint32_t length) {
    hal::Store32(registers + FADDR, address);
    hal::Store16(registers + HSFCTL,
                 static_cast<uint16_t>((length - 1) << HSFCTL_FDBC_SHIFT | HSFCTL_FGO));
}

// The data registers are read a dword at a time; whole dwords are stored as such, the bytes
// of a last partial one each on its own.
void CopyCycleData(const volatile uint8_t* registers, volatile uint8_t* out, uint32_t length) {
    uint32_t i = 0;
    for (; i + 4 <= length; i += 4)
        hal::Store32(out + i, hal::Load32(registers + FDATA0 + i));
    if (i == length)
        return;
    const uint32_t word = hal::Load32(registers + FDATA0 + i);
    for (uint32_t b = 0; i + b < length; ++b)
        hal::Store8(out + i + b, static_cast<uint8_t>(word >> (8 * b)));
}

}  // namespace

FlashOutcome ControllerRead(volatile uint8_t* registers, uint32_t address, volatile uint8_t* out,
                            uint32_t length) {
    for (uint32_t done = 0; done < length;) {
        const uint32_t piece = length - done < kMaxCycleBytes ? length - done : kMaxCycleBytes;
        const FlashFault timedOut{FlashFault::Kind::ReadTimedOut, address + done};
        if (!WaitForCycle(registers))
            return timedOut;
        hal::Store8(registers + HSFSTS, kClearStatus);
        StartReadCycle(registers, address + done, piece);
        if (!WaitForCycle(registers))
            return timedOut;
        hal::Store8(registers + HSFSTS, kClearStatus);
        CopyCycleData(registers, out + done, piece);
        done += piece;
    }
    return std::nullopt;
}

}  // namespace fwplugin
