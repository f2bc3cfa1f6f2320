// The few AML encodings the simulated DSDT is built from: integer and string name objects,
// the \_SB.PCI0 scope every DSDT starts with, and a SystemMemory operation region.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace board::aml {

using Bytes = std::vector<uint8_t>;

// Name (NAME, 0xvalue): NameOp 0x08, the four characters, DWordPrefix 0x0C, the dword.
Bytes NameInteger(const std::string& name, uint32_t value);
// Name (NAME, "text"): NameOp, the four characters, StringPrefix 0x0D, the text, a zero.
Bytes NameString(const std::string& name, const std::string& text);
// Scope (\_SB) { Device (PCI0) { Name (_HID, EisaId ("PNP0A08")) Name (_UID, 0)
//                                Method (_STA) { Return (0x0F) } } }
Bytes RootScope();
// OperationRegion (xxxW, SystemMemory, NAME, 0x10000): a region over the buffer the name
// object NAME holds the address of.
Bytes MailboxRegion(const std::string& name);

}  // namespace board::aml
