#include "flash_requests.h"

#include <algorithm>

#include "byte_order/little_endian.h"
#include "data_exports.h"
#include "physical_memory.h"
#include "port_io.h"
#include "smi_request.h"

namespace fwplugin {
namespace {

// FlashRequest record fields.
constexpr uint32_t kRequestTransfer = 0;
constexpr uint32_t kRequestFlags = 4;
constexpr uint32_t kRequestAddress = 8;
constexpr uint32_t kRequestLength = 12;
constexpr uint32_t kRequestStatus = 16;
// The flash services take the record's address in word 1 of the register block.
constexpr uint32_t kRequestAddressWord = 1;

// POST codes of a failed erase and a failed write.
constexpr uint8_t kPostEraseFailed = 0xCC;
constexpr uint8_t kPostWriteFailed = 0xDD;

// CMOS byte the firmware clears at every end of a flash session.
constexpr uint8_t kCmosFlashSession = 0x78;

constexpr char kClearNvMarker[] = "ClearNV";

// The bitwise complement of the wrapping sum of the block's 32-bit words.
uint32_t BlockChecksum(const volatile uint8_t* data, uint32_t length) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i + 4 <= length; i += 4) {
        uint8_t word[4];
        hal::CopyFromMapped(word, data + i, 4);
        sum += le::Get32(word);
    }
    return ~sum;
}

}  // namespace

void WriteCmos(uint8_t index, uint8_t value) {
    hal::WritePortByte(RTC_INDEX, index);
    hal::WritePortByte(RTC_DATA, value);
}

void WritePostCode(uint8_t code) {
    hal::WritePortByte(POST_CODE_PORT, code);
}

void FlashRequests::SetProgress(uint32_t offset, uint32_t value) {
    le::Put32(session_.progress.bytes.data() + offset, value);
}

void FlashRequests::Report() {
    ReportProgress(session_.callback, session_.progress);
}

void FlashRequests::FillRequest(uint32_t address, uint32_t length, uint32_t requestFlags) {
    uint8_t record[kRequestStatus] = {};
    le::Put32(record + kRequestTransfer, static_cast<uint32_t>(shell_.Transfer().physical));
    le::Put32(record + kRequestFlags, requestFlags);
    le::Put32(record + kRequestAddress, address);
    le::Put32(record + kRequestLength, length);
    hal::CopyToMapped(shell_.Request().Linear(), record, sizeof(record));
}

void FlashRequests::Send(uint8_t command) {
    // Only the low half of the address is passed, so the request record has to lie below 4 GiB.
    RaiseSmi(shell_.FlashSmiPort(), command,
             LowAddressBlock(shell_.Request().physical, kRequestAddressWord));
}

uint8_t FlashRequests::RequestStatus() const {
    return hal::Load8(shell_.Request().Linear() + kRequestStatus);
}

void FlashRequests::Begin() {
    if (session_.ValidateOnly())
        return;
    session_.progress.bytes[ProgressRecord::kCommand] = FlashCommand::kBegin;
    SetProgress(ProgressRecord::kTransferAddress,
                static_cast<uint32_t>(shell_.Transfer().physical));
    // Only field 0 of the record, which always names the transfer buffer, is meaningful.
    uint8_t transfer[4];
    le::Put32(transfer, static_cast<uint32_t>(shell_.Transfer().physical));
    hal::CopyToMapped(shell_.Request().Linear() + kRequestTransfer, transfer, 4);
    Send(FlashCommand::kBegin);
    Report();
}

void FlashRequests::Read(uint32_t address, uint32_t length) {
    length = std::min(length, kTransferBufferSize);
    SetProgress(ProgressRecord::kFlashAddress, address);
    SetProgress(ProgressRecord::kLength, length);
    session_.progress.bytes[ProgressRecord::kCommand] = FlashCommand::kRead;
    Report();
    FillMapped(shell_.Transfer().Linear(), 0, length);
    FillRequest(address, length, 0);
    hal::WritePortByte(FLASH_COMMAND_ECHO_PORT, FlashCommand::kRead);
    Send(FlashCommand::kRead);
}

void FlashRequests::Erase(uint32_t address, uint32_t length) {
    if (session_.ValidateOnly())
        return;
    SetProgress(ProgressRecord::kFlashAddress, address);
    SetProgress(ProgressRecord::kLength, length);
    session_.progress.bytes[ProgressRecord::kCommand] = FlashCommand::kErase;
    Report();
    FillRequest(address, length, 0);
    hal::WritePortByte(FLASH_COMMAND_ECHO_PORT, FlashCommand::kErase);
    Send(FlashCommand::kErase);
    if (RequestStatus() != 0)
        WritePostCode(kPostEraseFailed);
}

void FlashRequests::Write(uint32_t address, uint32_t length, const uint8_t* data,
                          uint32_t requestFlags) {
    if (session_.ValidateOnly()) {
        ++KLFX_block_count;
        return;
    }
    length = std::min(length, kTransferBufferSize);
    --KLFX_block_count;
    SetProgress(ProgressRecord::kFlashAddress, address);
    SetProgress(ProgressRecord::kLength, length);
    volatile uint8_t* transfer = shell_.Transfer().Linear();
    hal::CopyToMapped(transfer, data, length);
    SetProgress(ProgressRecord::kChecksum, BlockChecksum(transfer, length));
    session_.progress.bytes[ProgressRecord::kCommand] = FlashCommand::kWrite;
    Report();
    FillRequest(address, length, requestFlags);
    hal::WritePortByte(FLASH_COMMAND_ECHO_PORT, FlashCommand::kWrite);
    Send(FlashCommand::kWrite);
    if (RequestStatus() != 0)
        WritePostCode(kPostWriteFailed);
}

void FlashRequests::End() {
    WriteCmos(kCmosFlashSession, 0);
    if (session_.ValidateOnly())
        return;
    session_.progress.bytes[ProgressRecord::kCommand] = FlashCommand::kEnd;
    SetProgress(ProgressRecord::kTransferAddress,
                static_cast<uint32_t>(shell_.Transfer().physical));
    Report();
    uint8_t transfer[4];
    le::Put32(transfer, static_cast<uint32_t>(shell_.Transfer().physical));
    hal::CopyToMapped(shell_.Request().Linear() + kRequestTransfer, transfer, 4);
    Send(FlashCommand::kEnd);
}

void FlashRequests::ClearNv() {
    // The size includes the terminator, so eight bytes are copied. The marker must be in place
    // before Send, because the request itself is a read command with address and length 0.
    hal::CopyToMapped(shell_.Transfer().Linear(), kClearNvMarker, sizeof(kClearNvMarker));
    FillRequest(0, 0, 0);
    Send(FlashCommand::kRead);
}

}  // namespace fwplugin
