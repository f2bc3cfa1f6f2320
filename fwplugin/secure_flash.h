// The firmware's secure-flash services: the policy query (0x1E), the capsule loader that
// takes the capsule in 64 KiB chunks (0x1D) and the capsule verifier (0x1F). Each exchanges
// a record through physical memory; the firmware publishes the records' addresses in the
// "ASFH" record, or the plug-in allocates them. The buffers live for the process.
#pragma once

#include <array>
#include <cstdint>

#include "firmware_record.h"
#include "physical_buffer.h"

namespace fwplugin {

namespace SecureFlashCommand {
inline constexpr uint8_t kLoadChunk = 0x1D;
inline constexpr uint8_t kPolicy = 0x1E;
inline constexpr uint8_t kVerify = 0x1F;
}  // namespace SecureFlashCommand

inline constexpr uint32_t kChunkSize = 0x10000;
inline constexpr uint32_t kCapsuleLoadRequestSize = 17;

// The load request record: chunk buffer address, chunk offset, size, status.
struct CapsuleLoadRequest {
    std::array<uint8_t, kCapsuleLoadRequestSize> bytes{};
    static constexpr uint32_t kAddress = 0;
    static constexpr uint32_t kOffset = 8;
    static constexpr uint32_t kSize = 12;
    static constexpr uint32_t kStatus = 16;
};

struct SecureFlashBuffers {
    PhysicalBuffer policy;         // SecureFlashPolicy, 512 bytes
    PhysicalBuffer loadRequest;    // CapsuleLoadRequest, 256 bytes
    PhysicalBuffer chunk;          // 0x10000 bytes
    PhysicalBuffer verifyRequest;  // CapsuleVerifyRequest, 256 bytes
    bool ready = false;
};

class SecureFlashService {
  public:
    // Find or allocate and map the four buffers, once; true when ready.
    bool SetUpBuffers();
    // Whether the "ASFH" record was found; it also publishes the two flash-transfer buffers.
    bool RecordFound() const { return lookup_.found; }
    // Addresses at offsets 8 and 12 of the "ASFH" record (0 when it was not found).
    uint64_t TransferBufferAddress() const;
    uint64_t FlashRequestAddress() const;

    // The policy answer of the first call, kept for the process.
    bool Available();
    // Send one chunk; `record` is the caller's copy of the load request. True when accepted.
    bool LoadChunk(CapsuleLoadRequest* record, const uint8_t* data);
    // Send `size` bytes from `capsule` in chunks; true when every chunk was accepted.
    bool Upload(const uint8_t* capsule, uint32_t size);
    // Ask the firmware to verify the loaded capsule; true when it accepted it.
    bool Verify(uint32_t flags, uint32_t capsuleSize);

    const SecureFlashBuffers& Buffers() const { return buffers_; }

  private:
    FirmwareRecordLookup lookup_;
    bool lookedUp_ = false;
    SecureFlashBuffers buffers_;
    bool availabilityAsked_ = false;
    bool available_ = false;
};

}  // namespace fwplugin
