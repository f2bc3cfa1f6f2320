// The firmware's flash services in SMM (software SMIs 0x20 to 0x24 on port 0xB2): begin
// (enable writes), read into the transfer buffer, erase 4 KiB blocks, write (program), end.
// Register word 1 holds the request record's physical address; the record names the
// transfer buffer, the flash address and the length, and receives the status byte.
//
//   "flash_services": { "me_region_locked": true,
//                       "erase_fail_blocks": ["0x12D0000"], "write_fail_blocks": [...],
//                       "weak_blocks": [["0x12D1000", 3]], "lost_write_blocks": [...],
//                       "protected_ranges": [["0x1F00000", "0x100000"]],
//                       "erase_fail_once": [["0x1064000", 1]], "write_fail_once": [...],
//                       "power_loss_at_request": 120 }
//
// "erase_fail_once" / "write_fail_once": [block, n] fails the n-th erase (write) request that
// touches the block with status 1, and that one only.
//
// "power_loss_at_request": N cuts the board's power as the N-th request of the run
// (counting every SMI 0x20 to 0x24 from 1) arrives: the request is not carried out.
//
// Failures drawn from the board's fault plan ("faults", entry "flash_services"): every erase
// or write request draws once and answers status 1 (device error) on a failed draw.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "board/device.h"
#include "board/fault_plan.h"
#include "board/smi.h"

namespace board {

class Board;
class SpiFlash;

inline constexpr uint8_t kSmiFlashBegin = 0x20;
inline constexpr uint8_t kSmiFlashRead = 0x21;
inline constexpr uint8_t kSmiFlashErase = 0x22;
inline constexpr uint8_t kSmiFlashWrite = 0x23;
inline constexpr uint8_t kSmiFlashEnd = 0x24;

// Flash request record fields.
inline constexpr uint32_t kFlashRequestBuffer = 0;
inline constexpr uint32_t kFlashRequestFlags = 4;
inline constexpr uint32_t kFlashRequestAddress = 8;
inline constexpr uint32_t kFlashRequestLength = 12;
inline constexpr uint32_t kFlashRequestStatus = 16;
inline constexpr uint32_t kFlashRequestSize = 17;
inline constexpr uint32_t kTransferBufferSize = 0x20000;

enum class FlashStatus : uint8_t {
    Ok = 0,
    DeviceError = 1,  // the chip failed the operation (fault knobs)
    BadRequest = 2,   // outside the chip, misaligned erase, length above the transfer buffer
    Protected = 3,    // a protected range (or the ME region) is touched
    NotEnabled = 4,   // erase or write outside begin ... end
};

struct FlashServiceCounts {
    uint64_t begins = 0, reads = 0, erases = 0, writes = 0, ends = 0, failures = 0;
    uint64_t clearNvRequests = 0;
};

class FlashServices : public Device {
  public:
    void Configure(const ProfileNode& section) override;
    void Attach(Board& board) override;

    const FlashServiceCounts& Counts() const { return counts_; }
    bool WritesEnabled() const { return enabled_; }

  private:
    // `length` bytes of staging_.
    std::span<uint8_t> Staged(uint32_t length);
    struct Request {
        uint64_t record;
        uint32_t buffer;
        uint32_t flags;
        uint32_t address;
        uint32_t length;
    };
    // Counts the request; false when the board is off or loses power at this one.
    bool PowerHolds();
    bool Fetch(const SmiContext& context, Request* request) const;
    void Finish(const Request& request, FlashStatus status);
    void Read(const Request& request);
    FlashStatus Erase(const Request& request);
    FlashStatus Write(const Request& request);
    bool Touches(uint32_t address, uint32_t length, uint64_t base, uint64_t size) const;
    bool IsProtected(uint32_t address, uint32_t length) const;

    Board* board_ = nullptr;
    SpiFlash* flash_ = nullptr;
    bool enabled_ = false;
    bool meLocked_ = true;
    std::set<uint32_t> eraseFail_, writeFail_, lostWrite_;
    std::map<uint32_t, uint32_t> weak_;        // block -> writes needed before it holds
    std::map<uint32_t, uint32_t> weakWrites_;  // block -> writes so far
    std::vector<std::pair<uint64_t, uint64_t>> protected_;
    std::map<uint32_t, uint32_t> eraseFailOnce_, writeFailOnce_;  // block -> n-th request
    std::map<uint32_t, uint32_t> erasesSeen_, writesSeen_;        // block -> requests so far
    FaultStream faults_;        // every erase or write request draws once
    uint64_t powerLossAt_ = 0;  // 0: never
    uint64_t requests_ = 0;
    FlashServiceCounts counts_;
    // The bytes of a read or write request on their way between the chip and the transfer
    // buffer, kept from request to request.
    std::vector<uint8_t> staging_;
};

}  // namespace board
