// The firmware's variable service in system-management mode (software SMI 0xEF): UEFI
// variables read and written through a command record, a parameter record, a name buffer and
// a data buffer whose addresses the firmware publishes in the "ANVM" record. Set up and
// released around each use.
#pragma once

#include <cstdint>

#include "firmware_record.h"
#include "physical_buffer.h"

namespace fwplugin {

// UEFI status codes the service reports.
namespace EfiStatus {
inline constexpr uint64_t kSuccess = 0;
inline constexpr uint64_t kInvalidParameter = 0x8000000000000002;
inline constexpr uint64_t kUnsupported = 0x8000000000000003;
inline constexpr uint64_t kBufferTooSmall = 0x8000000000000005;
inline constexpr uint64_t kDeviceError = 0x8000000000000007;
inline constexpr uint64_t kNotFound = 0x800000000000000E;
inline constexpr uint64_t kAborted = 0x8000000000000015;
// The firmware did not handle the request at all.
inline constexpr uint64_t kNotHandled = 0xFFFFFFFFFFFFFFFF;
}  // namespace EfiStatus

inline constexpr uint32_t kVariableDataSize = 0x20000;
// The most a set moves into the data buffer.
inline constexpr uint32_t kVariableSetCopyLimit = 0x1A000;
// The name buffer holds 511 UTF-16 code units with the terminator.
inline constexpr uint32_t kVariableNameUnits = 511;

// Attributes: non-volatile, boot-service and run-time access.
inline constexpr uint32_t kVariableNvBsRt = 7;

class VariableService {
  public:
    ~VariableService() { Release(); }

    bool SetUp();
    void Release();
    bool Ready() const { return ready_; }

    // `size` holds the caller's capacity on entry and the variable's size on return. A data
    // pointer with a capacity beyond the data buffer is refused as an invalid parameter.
    uint64_t Get(const char16_t* name, const uint8_t* guid, uint32_t* attributes, uint32_t* size,
                 uint8_t* data);
    // Sizes beyond the data buffer are refused as an invalid parameter.
    uint64_t Set(const char16_t* name, const uint8_t* guid, uint32_t attributes, uint32_t size,
                 const uint8_t* data);

  private:
    enum Command : uint8_t { kGet = 1, kSet = 3 };
    // False when the service is not ready or the firmware left the request unhandled.
    bool Send(Command command);
    void CopyName(const char16_t* name);
    uint64_t TranslatedStatus() const;
    void StoreParameters(const uint8_t* guid, uint32_t attributes, uint32_t size);

    FirmwareRecordLookup lookup_;
    PhysicalBuffer command_;
    PhysicalBuffer parameters_;
    PhysicalBuffer name_;
    PhysicalBuffer data_;
    bool ready_ = false;
};

// Sets "FTMActiveFlag" to 1 through a service of its own; the outcome is not examined.
void SetFtmActiveFlag();

}  // namespace fwplugin
