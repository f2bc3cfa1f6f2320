// The firmware's variable mailbox (SMI 0x90): the request record as the firmware parses it.
// The input is the record (offset, size, value, command, vendor GUID, UTF-16 name).
#include <algorithm>
#include <array>

#include "board/profile.h"
#include "board/smi.h"
#include "byte_order/little_endian.h"
#include "fuzz_support.h"
#include "hwax.h"

namespace {
constexpr size_t kRecordSize = 272;
constexpr uint8_t kMailboxSmi = 0x90;
// Requests that set variables add to the store: a fresh board now and then.
constexpr unsigned kRunsPerBoard = 2048;

uint64_t MailboxAddress() {
    const board::Profile profile = board::Profile::Default();
    return profile.Root().Child("variable_mailbox").Unsigned("address", 0);
}

// "Setup" {EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9}, field 2 (one byte): offset, size, value, command,
// GUID, name.
std::vector<uint8_t> SetupRequest(uint32_t command) {
    std::vector<uint8_t> record(kRecordSize, 0);
    le::Put32(record, 0, 2);
    le::Put32(record, 4, 1);
    le::Put32(record, 8, 1);
    le::Put32(record, 12, command);
    const uint8_t guid[16] = {0x43, 0xD6, 0x87, 0xEC, 0xA4, 0xEB, 0xB5, 0x4B,
                              0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9};
    std::copy(guid, guid + 16, record.begin() + 16);
    const char name[] = "Setup";
    for (size_t i = 0; i < 5; ++i) record[32 + 2 * i] = static_cast<uint8_t>(name[i]);
    return record;
}
}  // namespace

std::vector<std::vector<uint8_t>> fuzz::Seeds() {
    return {SetupRequest(0x80000006), SetupRequest(0x80000007)};
}

void fuzz::Run(const uint8_t* data, size_t size) {
    static const uint64_t address = MailboxAddress();
    static unsigned runs = 0;
    if (++runs % kRunsPerBoard == 0)
        ResetBoard();
    std::vector<uint8_t> record(kRecordSize, 0);
    std::copy(data, data + std::min(size, kRecordSize), record.begin());
    TheBoard().Memory().Write(address, record);
    const std::array<uint32_t, kSmiRegisterCount> registers{};
    SetPortValReg(board::kSmiCommandPort, kMailboxSmi, 1, registers.data());
}
