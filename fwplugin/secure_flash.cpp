#include "secure_flash.h"

#include "acpi.h"
#include "byte_order/little_endian.h"
#include "physical_memory.h"
#include "smi_request.h"
#include "update_flags.h"

namespace fwplugin {
namespace {

// "ASFH" record: eight 32-bit physical addresses.
constexpr uint32_t kAsfhRecordSize = 32;
constexpr uint32_t kAsfhTransferBuffer = 8;
constexpr uint32_t kAsfhFlashRequest = 12;
constexpr uint32_t kAsfhPolicy = 16;
constexpr uint32_t kAsfhLoadRequest = 20;
constexpr uint32_t kAsfhChunk = 24;
constexpr uint32_t kAsfhVerifyRequest = 28;

constexpr uint32_t kPolicySize = 512;
constexpr uint32_t kLoadRequestSize = 256;
constexpr uint32_t kVerifyRequestSize = 256;
// The firmware answers the policy query in the first 259 bytes of its buffer.
constexpr uint32_t kPolicyAnswerLength = 259;

// CapsuleVerifyRequest: 34 bytes, zero but for these fields.
constexpr uint32_t kVerifyRecordLength = 34;
constexpr uint32_t kVerifyMode = 0;
constexpr uint32_t kVerifyConstant = 1;
// Stored as four little-endian bytes at offset 1, so it occupies bytes 1 to 4 of the request,
// right after the mode byte.
constexpr uint32_t kVerifyConstantValue = 7;
constexpr uint32_t kVerifyCapsuleSize = 21;
constexpr uint32_t kVerifyResult = 29;
constexpr uint8_t kVerifyModeStandard = 2;
constexpr uint8_t kVerifyModeExtended = 4;

// Set before sending, so a chunk counts as accepted only if the status byte has been changed to 0.
constexpr uint8_t kChunkPending = 1;

}  // namespace

bool SecureFlashService::SetUpBuffers() {
    if (buffers_.ready)
        return true;
    // Looked up once: what the lookup maps stays for the process, found or not.
    if (!lookedUp_) {
        // Marked before the lookup runs, so a record that is not found is not searched for again;
        // later calls retry only the placing of the buffers.
        lookedUp_ = true;
        LookUpFirmwareRecord(hal::AcpiSignature("ASFH"), kAsfhRecordSize, &lookup_);
    }

    const RecordBufferSlot slots[] = {
        {&buffers_.policy, kAsfhPolicy, kPolicySize},
        {&buffers_.loadRequest, kAsfhLoadRequest, kLoadRequestSize},
        {&buffers_.chunk, kAsfhChunk, kChunkSize},
        {&buffers_.verifyRequest, kAsfhVerifyRequest, kVerifyRequestSize},
    };
    // The three requests carry their record's whole address in two register words.
    if (!PlaceRecordBuffers(lookup_, slots))
        return false;
    // Set only once all four buffers are placed; from then on SetUpBuffers returns at once.
    buffers_.ready = true;
    return true;
}

uint64_t SecureFlashService::TransferBufferAddress() const {
    return lookup_.found ? RecordAddress(lookup_, kAsfhTransferBuffer) : 0;
}

uint64_t SecureFlashService::FlashRequestAddress() const {
    return lookup_.found ? RecordAddress(lookup_, kAsfhFlashRequest) : 0;
}

bool SecureFlashService::Available() {
    if (availabilityAsked_)
        return available_;
    availabilityAsked_ = true;
    if (!buffers_.ready)
        return available_ = false;
    volatile uint8_t* policy = buffers_.policy.Linear();
    FillMapped(policy, 0, kPolicyAnswerLength);
    RaiseSmi(APM_CNT, SecureFlashCommand::kPolicy,
             WideAddressBlock(buffers_.policy.physical));
    // Secure flashing is offered when both policy bytes are set.
    available_ = hal::Load8(policy + 0) != 0 && hal::Load8(policy + 1) != 0;
    return available_;
}

bool SecureFlashService::LoadChunk(CapsuleLoadRequest* record, const uint8_t* data) {
    if (!Available() || record == nullptr)
        return false;
    uint8_t* r = record->bytes.data();
    if (le::Get64(r + CapsuleLoadRequest::kAddress) == 0 || data != nullptr) {
        // The chunk buffer holds 64 KiB; a larger size would have the firmware read past it.
        if (le::Get32(r + CapsuleLoadRequest::kSize) > kChunkSize)
            le::Put32(r + CapsuleLoadRequest::kSize, kChunkSize);
        le::Put64(r + CapsuleLoadRequest::kAddress, buffers_.chunk.physical);
        if (data != nullptr)
            hal::CopyToMapped(buffers_.chunk.Linear(), data,
                              le::Get32(r + CapsuleLoadRequest::kSize));
    }
    volatile uint8_t* mapped = buffers_.loadRequest.Linear();
    hal::CopyToMapped(mapped, r, kCapsuleLoadRequestSize);
    RaiseSmi(APM_CNT, SecureFlashCommand::kLoadChunk,
             WideAddressBlock(buffers_.loadRequest.physical));
    hal::CopyFromMapped(r, mapped, kCapsuleLoadRequestSize);
    return r[CapsuleLoadRequest::kStatus] == 0;
}

bool SecureFlashService::Upload(const uint8_t* capsule, uint32_t size) {
    if (!Available() || capsule == nullptr || size == 0)
        return false;
    CapsuleLoadRequest record;
    for (uint32_t offset = 0; offset < size; offset += kChunkSize) {
        const uint32_t length = size - offset < kChunkSize ? size - offset : kChunkSize;
        le::Put32(record.bytes.data() + CapsuleLoadRequest::kOffset, offset);
        le::Put32(record.bytes.data() + CapsuleLoadRequest::kSize, length);
        record.bytes[CapsuleLoadRequest::kStatus] = kChunkPending;
        if (!LoadChunk(&record, capsule + offset))
            return false;
    }
    return true;
}

bool SecureFlashService::Verify(uint32_t flags, uint32_t capsuleSize) {
    if (!Available() || capsuleSize == 0)
        return false;
    uint8_t request[kVerifyRecordLength] = {};
    request[kVerifyMode] =
        HasFlag(flags, UpdateFlags::kVerifyMode4) ? kVerifyModeExtended : kVerifyModeStandard;
    le::Put32(request + kVerifyConstant, kVerifyConstantValue);
    le::Put32(request + kVerifyCapsuleSize, capsuleSize);
    volatile uint8_t* mapped = buffers_.verifyRequest.Linear();
    hal::CopyToMapped(mapped, request, kVerifyRecordLength);
    RaiseSmi(APM_CNT, SecureFlashCommand::kVerify,
             WideAddressBlock(buffers_.verifyRequest.physical));
    return hal::Load8(mapped + kVerifyResult) == 0;
}

}  // namespace fwplugin
