// The processor's overclocking mailbox behind MSR 0x150, as its firmware runs it. A write with
// bit 63 set starts a command; bit 63 reads set for the busy time, then the register answers
// the status in bits 39:32 and the data in bits 31:0 (parameters as written). See
// docs/board-devices/oc-mailbox.md for the commands, the state and the knobs.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "board/device.h"
#include "board/fault_plan.h"
#include "board/msr_file.h"

namespace board {

class OcMailbox : public Device, public MsrDevice {
  public:
    static constexpr uint32_t MSR_OC_MAILBOX = 0x150;

    // Status codes the firmware answers in bits 39:32.
    static constexpr uint8_t OC_STATUS_SUCCESS = 0x00;
    static constexpr uint8_t OC_STATUS_UNKNOWN_COMMAND = 0x01;
    static constexpr uint8_t OC_STATUS_INVALID_DOMAIN = 0x02;
    static constexpr uint8_t OC_STATUS_INVALID_PARAMETER = 0x03;  // no such V/F point

    // Every 0x1A answer carries this bit, so that writing an answer back (with the offset
    // field replaced) is never the data dword 0 that marks a read.
    static constexpr uint32_t kAvxWriteMarker = 0x80000000;

    struct Capabilities {
        uint8_t maxRatio = 0;
        bool ratioSupported = false;
        bool overrideSupported = false;
        bool offsetSupported = false;
    };
    // One V/F point as the firmware holds it: the command 0x10/0x11 data dword's fields.
    struct VfPoint {
        uint8_t maxRatio = 0;
        uint8_t targetMode = 0;
        uint16_t targetUnits = 0;  // 1/1024 V, 12 bits
        uint16_t offsetUnits = 0;  // 1/1024 V, 11-bit two's complement
        uint32_t Data() const;
        static VfPoint FromData(uint32_t data);
    };
    struct Domain {
        Capabilities capabilities;
        std::map<uint8_t, VfPoint> points;  // point 0 is the domain's own setting
    };

    void Configure(const ProfileNode& section) override;
    void Attach(Board& board) override;

    // The register, a command in flight and the firmware's settings stay while the board is
    // powered.
    std::span<const StateField> VolatileFields() const override;

    uint64_t MsrRead(uint32_t index) override;
    void MsrWrite(uint32_t index, uint64_t value) override;

    // --- state, for tests and the inspect commands ---
    const Domain* FindDomain(uint8_t domain) const;
    std::optional<VfPoint> Point(uint8_t domain, uint8_t point) const;
    uint8_t AvxOffset() const { return avxOffset_; }
    uint32_t BaseClockKhz() const { return baseClockKhz_; }
    uint32_t FivrData() const { return fivrData_; }
    // Commands carried out so far (a command runs when its busy time is over).
    uint32_t CommandsRun() const { return commandsRun_; }

  private:
    nlohmann::json SavePoints() const;
    void LoadPoints(const ProfileNode& saved, const char* name);
    struct Answer {
        uint8_t status;
        uint32_t data;
    };
    Answer Run(uint8_t command, uint8_t domain, uint8_t point, uint32_t data);
    Answer RunVf(uint8_t command, uint8_t domain, uint8_t point, uint32_t data);
    void CompleteIfDue();

    Board* board_ = nullptr;
    // Knobs.
    uint64_t busyUs_ = 300;
    bool stuckBusy_ = false;
    bool unstableResponse_ = false;
    std::map<std::pair<uint8_t, int>, uint8_t> forcedStatus_;  // (command, domain or -1)
    FaultStream faults_;                                       // one draw per command started

    // Firmware state.
    std::map<uint8_t, Domain> domains_;
    uint8_t avxOffset_ = 0;
    uint32_t baseClockKhz_ = 100000;
    uint32_t fivrData_ = 0;

    // Register state.
    uint64_t value_ = 0;
    bool running_ = false;
    uint64_t startUs_ = 0;
    bool dropped_ = false;  // a drawn failure: the command stays busy, then is not run
    uint32_t droppedReads_ = 0;
    uint32_t commandsRun_ = 0;
    uint32_t readsSinceAnswer_ = 0;
};

}  // namespace board
