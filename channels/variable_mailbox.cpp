#include "variable_mailbox.h"

#include "acpi.h"
#include "byte_order/little_endian.h"
#include "byte_range.h"
#include "physical_memory.h"
#include "port_io.h"
#include "transaction_record.h"

namespace channels {
namespace {

constexpr uint32_t kRamb = hal::AcpiSignature("RAMB");
// The lookup maps the FADT through its SMI_CMD field and the reserved bytes after it.
constexpr uint32_t kFadtMappingLength = 127;
// The zeroed name area always keeps a terminator after the name.
constexpr uint32_t kMaxNameUnits = kRecordNameBytes / 2 - 1;

uint8_t g_record[kMailboxRecordSize];
uint32_t g_mailboxAddress = 0;
uint16_t g_smiCommandPort = 0;
bool g_lastCompleted = true;

// The firmware replaces the command word with its status once it has served the request.
constexpr uint32_t kMailboxStatusDone = 0;

void Complete(bool completed) {
    g_lastCompleted = completed;
    RecordTransaction(completed);
}

void BuildRecord(const char16_t* name, const hal::Guid& guid, uint32_t offset, uint32_t size,
                 uint32_t value, uint32_t command) {
    le::Put32(g_record + kRecordOffsetField, offset);
    le::Put32(g_record + kRecordSizeField, size);
    le::Put32(g_record + kRecordValueField, value);
    le::Put32(g_record + kRecordCommandField, command);
    hal::FillBytes(g_record + kRecordGuidField, 0, kMailboxRecordSize - kRecordGuidField);
    hal::CopyBytes(g_record + kRecordGuidField, guid.bytes, sizeof guid.bytes);
    uint32_t units = hal::Utf16Length(name);
    if (units > kMaxNameUnits)
        units = kMaxNameUnits;
    for (uint32_t i = 0; i < units; ++i) le::Put16(g_record + kRecordNameField + 2 * i, name[i]);
}

enum class Direction { In, Out };

// Copy the record into, or back out of, the first 272 bytes of the mailbox.
bool CopyRecord(Direction direction) {
    const uint32_t address = FindMailbox();
    if (address == kMailboxUnavailable)
        return false;
    hal::PhysicalMapping mailbox = hal::MapPhysical(address, kMailboxMappingLength);
    if (!mailbox)
        return false;
    if (direction == Direction::In) {
        hal::CopyToMapped(mailbox.linear, g_record, kMailboxRecordSize);
    } else {
        hal::CopyFromMapped(g_record, mailbox.linear, kMailboxRecordSize);
    }
    hal::UnmapPhysical(mailbox);
    return true;
}

// Copy the record in and raise the SMI; the firmware has answered when the write returns.
// False when the request could not be made (no mailbox, no mapping, no SMI port).
bool Submit() {
    if (CopyRecord(Direction::In) && g_smiCommandPort != 0) {
        hal::WritePortByte(g_smiCommandPort, kMailboxSmiValue);
        return true;
    }
    return false;
}

}  // namespace

uint32_t FindMailbox() {
    // Both values must be nonzero to count as cached; after a failed lookup, or with an SMI port
    // of 0, the next call searches again.
    if (g_mailboxAddress != 0 && g_smiCommandPort != 0)
        return g_mailboxAddress;
    const uint64_t fadtPhysical = hal::FindAcpiTable(hal::kSignatureFacp);
    if (fadtPhysical == 0)
        return kMailboxUnavailable;
    hal::PhysicalMapping fadt = hal::MapPhysical(fadtPhysical, kFadtMappingLength);
    if (!fadt)
        return kMailboxUnavailable;
    g_smiCommandPort = static_cast<uint16_t>(hal::Load32(fadt.linear + hal::kFadtSmiCmdOffset));
    hal::UnmapPhysical(fadt);

    uint32_t address = 0;
    if (!hal::FindDsdtName(kRamb, &address)) {
        g_mailboxAddress = 0;
        return kMailboxUnavailable;
    }
    g_mailboxAddress = address;
    return address;
}

uint32_t ReadFirmwareVariable(const char16_t* name, const hal::Guid& guid, uint32_t offset,
                              uint32_t size) {
    BuildRecord(name, guid, offset, size, 0, kMailboxCommandRead);
    const bool submitted = Submit();
    const bool copiedOut = CopyRecord(Direction::Out);  // tried even when the request failed
    // A firmware that did not serve the request (no handler, a buffer it does not watch)
    // leaves the read command in the record; one that could not find the field answers a
    // status other than done. Either way the value word holds nothing read.
    Complete(submitted && copiedOut &&
             le::Get32(g_record + kRecordCommandField) == kMailboxStatusDone);
    return le::Get32(g_record + kRecordValueField);
}

void WriteFirmwareVariable(const char16_t* name, const hal::Guid& guid, uint32_t offset,
                           uint32_t size, uint32_t value) {
    BuildRecord(name, guid, offset, size, value, kMailboxCommandWrite);
    // The firmware's answer to a write is its status in the command word: the record is
    // copied back for it (the copy is not made when the request could not be made).
    const bool submitted = Submit();
    Complete(submitted && CopyRecord(Direction::Out) &&
             le::Get32(g_record + kRecordCommandField) == kMailboxStatusDone);
}

bool MailboxLastRequestCompleted() {
    return g_lastCompleted;
}

void ForgetMailbox() {
    g_mailboxAddress = 0;
    g_smiCommandPort = 0;
}

}  // namespace channels
