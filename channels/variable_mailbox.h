// Firmware variable mailbox. The firmware publishes a physical buffer as the DSDT name "RAMB";
// a 272-byte request record written to its start, followed by the software SMI 0x90 on the
// FADT's SMI command port, reads or writes one field of a UEFI variable. The firmware is done
// when the port write returns.
//
// Process-wide state: the request record, the mailbox address and the SMI command port, both
// discovered on first use and kept once both are known. Requests are made one at a time.
#pragma once

#include <cstdint>

#include "guid.h"

namespace channels {

// Request record.
inline constexpr uint32_t kMailboxRecordSize = 0x110;
inline constexpr uint32_t kRecordOffsetField = 0;
inline constexpr uint32_t kRecordSizeField = 4;
inline constexpr uint32_t kRecordValueField = 8;
inline constexpr uint32_t kRecordCommandField = 12;
inline constexpr uint32_t kRecordGuidField = 16;
inline constexpr uint32_t kRecordNameField = 32;
inline constexpr uint32_t kRecordNameBytes = kMailboxRecordSize - kRecordNameField;  // 240

inline constexpr uint32_t kMailboxCommandRead = 0x80000006;
inline constexpr uint32_t kMailboxCommandWrite = 0x80000007;
inline constexpr uint8_t kMailboxSmiValue = 0x90;
inline constexpr uint32_t kMailboxMappingLength = 0x10000;

inline constexpr uint32_t kMailboxUnavailable = 0xFFFFFFFF;

// The mailbox's physical address, or kMailboxUnavailable (no FADT, no "RAMB", mapping failed).
uint32_t FindMailbox();

// The 32-bit value the firmware put in the record for the field (name, GUID, byte offset,
// width 1, 2 or 4); 0 when the mailbox is not available. Callers mask it to the width.
uint32_t ReadFirmwareVariable(const char16_t* name, const hal::Guid& guid, uint32_t offset,
                              uint32_t size);

// Write `value` into the field. The record is copied back only for the firmware's status.
void WriteFirmwareVariable(const char16_t* name, const hal::Guid& guid, uint32_t offset,
                           uint32_t size, uint32_t value);

// Whether the last request completed: it was made (mailbox found and mapped, SMI port known)
// and the firmware answered status done in the record's command word. A write copies the
// record back after the SMI for that status; a firmware that did not serve the request
// leaves the command there.
bool MailboxLastRequestCompleted();

// Forget the mailbox address and SMI port, as in a fresh process (tests that build a new
// board per case).
void ForgetMailbox();

}  // namespace channels
