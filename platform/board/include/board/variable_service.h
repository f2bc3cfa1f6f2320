// The firmware's variable service in SMM (software SMI 0xEF on port 0xB2): whole UEFI
// variables of the board's variable store, got and set through three records and two
// buffers whose addresses the "ANVM" record publishes. Register word 4 holds the command
// record's address.
//
//   command record:   0 the SMI value 0xEF (the firmware writes 0 once it handled the
//                     request), 1 command (1 get, 3 set; the status byte on failure),
//                     4 parameter record address, 24 flags (bit 0: failed)
//   parameter record: 0 vendor GUID, 16 name buffer address, 20 attributes, 24 data size,
//                     28 data buffer address
//
//   "variable_service": { "anvm": true, "enabled": true, "reserved_base": "0x6F100000",
//                         "fail_status": "0x87", "max_variable_size": "0x20000" }
//
// "anvm": false publishes no record (a tool allocates its own buffers); "enabled": false
// leaves the firmware without a handler (byte 0 keeps 0xEF); "fail_status" makes every
// request fail with that status byte.
#pragma once

#include <cstdint>
#include <optional>

#include "board/device.h"

namespace board {

class Board;
class VariableStore;

inline constexpr uint8_t kSmiVariableService = 0xEF;

// Offsets in the service's reserved RAM.
inline constexpr uint64_t kAnvmRecordOffset = 0x0;
inline constexpr uint64_t kVariableCommandOffset = 0x1000;
inline constexpr uint64_t kVariableParametersOffset = 0x2000;
inline constexpr uint64_t kVariableNameOffset = 0x3000;
inline constexpr uint64_t kVariableDataOffset = 0x10000;
inline constexpr uint64_t kVariableServiceReservedSize = 0x30000;
inline constexpr uint64_t kDefaultVariableServiceBase = 0x6F100000;
inline constexpr uint32_t kVariableDataBufferSize = 0x20000;

// Status bytes (command record byte 1 when the failed bit is set): UEFI status codes with
// the error bit moved to bit 7.
enum class VariableServiceStatus : uint8_t {
    InvalidParameter = 0x82,
    BufferTooSmall = 0x85,
    Unsupported = 0x86,
    DeviceError = 0x87,
    OutOfResources = 0x89,
    NotFound = 0x8E,
};

class VariableService : public Device {
  public:
    void Configure(const ProfileNode& section) override;
    void Attach(Board& board) override;

    std::optional<uint64_t> RecordAddress() const;
    uint64_t ReservedBase() const { return base_; }

  private:
    void Serve(uint64_t command);
    std::optional<VariableServiceStatus> Get(uint64_t parameters);
    std::optional<VariableServiceStatus> Set(uint64_t parameters);

    Board* board_ = nullptr;
    VariableStore* store_ = nullptr;
    bool anvm_ = true;
    bool enabled_ = true;
    uint64_t base_ = kDefaultVariableServiceBase;
    std::optional<uint8_t> failStatus_;
    uint32_t maxVariableSize_ = kVariableDataBufferSize;
};

}  // namespace board
