// The simulated board's ACPI tables (see board/acpi_tables.h for the profile section).
#include "board/acpi_tables.h"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>

#include "../aml.h"
#include "board/board.h"
#include "byte_order/little_endian.h"

namespace board {
namespace {

using aml::Bytes;
using aml::MailboxRegion;
using aml::NameInteger;
using aml::NameString;
using aml::RootScope;

constexpr char kOemId[] = "KELT  ";

// FADT: preferred power-management profile 1, a desktop board.
constexpr uint8_t kPmProfileDesktop = 1;
constexpr uint8_t kAddressSpaceSystemIo = 1;
// The chipset's power-management I/O blocks, from the PM1a event block: the FADT field of
// the port, of its length, and of its generic address, then the length in bytes and the
// access size of the generic address (2 word, 3 dword, 1 byte).
struct FadtIoBlock {
    uint32_t portAt;
    uint32_t lengthAt;
    uint32_t genericAt;
    uint32_t portFromPm1a;
    uint8_t length;
    uint8_t accessSize;
};
constexpr std::array<FadtIoBlock, 4> kFadtIoBlocks{{
    {56, 88, 148, 0x00, 4, 2},     // PM1a event block
    {64, 89, 172, 0x04, 2, 2},     // PM1a control block
    {76, 91, 208, 0x08, 4, 3},     // PM timer
    {80, 92, 220, 0x60, 0x20, 1},  // GPE0 block
}};
// The board model and its code name, as the firmware puts them in every table header.
constexpr char kOemTableId[] = "Q880GYRE";

void Put8(Bytes& b, size_t at, uint8_t v) {
    b.at(at) = v;
}
// A field at a fixed offset of a table: at() refuses one that would run past its end.
uint8_t* TableField(Bytes& b, size_t at, size_t width) {
    return &b.at(at + width - 1) - (width - 1);
}
void Put16(Bytes& b, size_t at, uint16_t v) {
    le::Put16(TableField(b, at, 2), v);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
    le::Put32(TableField(b, at, 4), v);
}
void Put64(Bytes& b, size_t at, uint64_t v) {
    le::Put64(TableField(b, at, 8), v);
}
void PutText(Bytes& b, size_t at, const std::string& text) {
    std::copy(text.begin(), text.end(), b.begin() + static_cast<long>(at));
}
void Append(Bytes& b, const Bytes& more) {
    b.insert(b.end(), more.begin(), more.end());
}

// Make the bytes of a table (or the RSDP's first 20) sum to zero through byte `at`.
void Checksum(Bytes& b, size_t at, size_t length) {
    // The old checksum byte is cleared so that it does not count in the sum. The sum wraps at 256:
    // 0xF0 gives a checksum of 0x10, and 0 gives 0x100, which the cast turns into 0.
    b.at(at) = 0;
    uint8_t sum = std::accumulate(b.begin(), b.begin() + static_cast<long>(length), uint8_t{0});
    b.at(at) = static_cast<uint8_t>(0x100 - sum);
}

// The common 36-byte description header; Length and Checksum are filled by Finish.
Bytes TableHeader(const std::string& signature, uint8_t revision, size_t length) {
    Bytes t(length, 0);
    PutText(t, 0, signature);
    Put8(t, 8, revision);
    PutText(t, 10, kOemId);
    PutText(t, 16, kOemTableId);
    Put32(t, 24, 0x01072009);  // OEM revision
    PutText(t, 28, "INTL");    // creator (the ASL compiler)
    Put32(t, 32, 0x20200717);
    return t;
}

// Call this after the last change to a table. The length goes in before the checksum, because its
// four bytes are part of the sum.
void Finish(Bytes& t) {
    Put32(t, 4, static_cast<uint32_t>(t.size()));
    Checksum(t, 9, t.size());
}

// Separators are dropped before digits are paired, so "08 5F,41" and "085F41" both give 08 5F 41,
// and even "0 8" counts as one byte.
Bytes ParseHexBytes(const std::string& text, const std::string& path) {
    Bytes out;
    std::string digits;
    for (char c : text) {
        if (c == ' ' || c == ',')
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            throw ProfileError(
                fmt::format("profile key '{}': \"{}\" is not hex bytes", path, text));
        }
        digits += c;
    }
    if (digits.size() % 2)
        throw ProfileError(fmt::format("profile key '{}': odd number of hex digits", path));
    for (size_t i = 0; i < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// ACPI signatures and AML name segments are four bytes wide, so text of another length would not
// fit the fields it is written to.
std::string FourChars(const std::string& text, const std::string& path) {
    if (text.size() != 4)
        throw ProfileError(
            fmt::format("profile key '{}': \"{}\" is not four characters", path, text));
    return text;
}

// A null value gives an empty list, while an item that is not a four-character string stops
// configuration with the key's path.
std::vector<std::string> NameList(const ProfileNode& section, const std::string& key) {
    std::vector<std::string> out;
    const auto& list = section.Raw(key);
    const std::string path = section.Path() + "." + key;
    if (list.is_null())
        return out;
    if (!list.is_array())
        throw ProfileError(fmt::format("profile key '{}' must be an array", path));
    for (const auto& item : list) {
        if (!item.is_string())
            throw ProfileError(fmt::format("profile key '{}': names are strings", path));
        out.push_back(FourChars(item.get<std::string>(), path));
    }
    return out;
}

}  // namespace

uint32_t AcpiSignatureOf(const std::string& text) {
    uint8_t bytes[4] = {};
    std::copy_n(text.begin(), std::min<size_t>(text.size(), 4), bytes);
    return le::Get32(bytes);
}

void AcpiTables::Configure(const ProfileNode& section) {
    const std::string path = section.Path();
    rsdpAddress_ =
        section.Unsigned("rsdp_address", rsdpAddress_, kBiosAreaBase + kBiosAreaSize - kRsdpSize);
    if (rsdpAddress_ < kBiosAreaBase) {
        throw ProfileError(
            fmt::format("profile key '{}.rsdp_address': the RSDP lies in 0xE0000-0xFFFFF", path));
    }
    tablesBase_ = section.Unsigned("tables_base", tablesBase_, kPhysicalSpace - kTablesRegionSize);
    if (tablesBase_ % kPageSize || (tablesBase_ < kBiosAreaBase + kBiosAreaSize &&
                                    tablesBase_ + kTablesRegionSize > kBiosAreaBase)) {
        throw ProfileError(fmt::format(
            "profile key '{}.tables_base': a page-aligned address outside the BIOS area", path));
    }
    if (section.Has("rsdt_tables"))
        rsdtTables_ = NameList(section, "rsdt_tables");
    // Each table needs its place, and an entry in the XSDT between it and the FADT.
    if (rsdtTables_.size() > (kDsdtOffset - kOtherTablesOffset) / kOtherTableStride ||
        rsdtTables_.size() > (kFadtOffset - kXsdtOffset - 36) / 8) {
        throw ProfileError(fmt::format("profile key '{}.rsdt_tables': too many tables", path));
    }
    fadtSignature_ =
        FourChars(section.String("fadt_signature", fadtSignature_), path + ".fadt_signature");
    smiCommandPort_ =
        static_cast<uint16_t>(section.Unsigned("smi_command_port", smiCommandPort_, 0xFFFF));
    pm1aEventBlock_ =
        static_cast<uint32_t>(section.Unsigned("pm1a_event_block", pm1aEventBlock_, UINT32_MAX));
    queryAvailable_ = section.Bool("firmware_table_query", queryAvailable_);
    omitNames_ = NameList(section, "omit_names");
    decoyNames_ = NameList(section, "decoy_names");
    amlTail_ = ParseHexBytes(section.String("aml_tail", ""), path + ".aml_tail");
}

// board_ is set first because WriteTables works through it, and the RAM has to exist before it is
// filled.
void AcpiTables::Attach(Board& board) {
    board_ = &board;
    auto& memory = board.Memory();
    memory.AddRam(kBiosAreaBase, kBiosAreaSize, "BIOS area");
    memory.Ram().Fill(kBiosAreaBase, kBiosAreaSize, 0);
    memory.AddRam(tablesBase_, kTablesRegionSize, "ACPI tables");
    memory.Ram().Fill(tablesBase_, kTablesRegionSize, 0);
    WriteTables();
}

// Changing a known name keeps its place in the DSDT, while a new one goes to the end. Before
// Attach the value is just stored, and WriteTables picks it up later.
void AcpiTables::SetName(const std::string& name, uint32_t value) {
    if (name.size() != 4)
        throw std::invalid_argument(fmt::format("ACPI name \"{}\" is not four characters", name));
    auto it =
        std::find_if(names_.begin(), names_.end(), [&](const auto& n) { return n.first == name; });
    if (it != names_.end()) {
        it->second = value;
    } else {
        names_.emplace_back(name, value);
    }
    if (board_)
        WriteDsdt();
}

std::span<const StateField> AcpiTables::VolatileFields() const {
    static constexpr StateField kFields[] = {
        CustomField<&AcpiTables::SaveGlobalLock, &AcpiTables::LoadGlobalLock>("global_lock"),
    };
    return kFields;
}

nlohmann::json AcpiTables::SaveGlobalLock() const {
    return board_->Memory().Read32(FacsAddress() + kFacsGlobalLock);
}

void AcpiTables::LoadGlobalLock(const ProfileNode& saved, const char* name) {
    board_->Memory().Write32(FacsAddress() + kFacsGlobalLock,
                             static_cast<uint32_t>(saved.Unsigned(name, 0, UINT32_MAX)));
}

// The flag changes a pointer in the FADT and with it the checksum, so the tables are built again.
// That includes the FACS, whose global lock goes back to zero.
void AcpiTables::SetFacsPublished(bool published) {
    facsPublished_ = published;
    if (board_)
        WriteTables();
}

// Searches what the last WriteTables listed. The DSDT has its own case because it is normally
// reached through the FADT and not through the RSDT.
std::optional<uint64_t> AcpiTables::TableAddress(uint32_t signature) const {
    for (auto [own, address] : listed_) {
        if (own == signature)
            return address;
    }
    if (signature == AcpiSignatureOf("DSDT"))
        return DsdtAddress();
    return std::nullopt;
}

void AcpiTables::WriteTables() {
    auto& memory = board_->Memory();

    // RSDP (ACPI 2.0 form, revision 2): signature, checksum of the first 20 bytes, OEM id,
    // RsdtAddress, then the length, XsdtAddress and the checksum of all 36 bytes. Where only
    // 20 bytes fit, the ACPI 1.0 form: revision 0 and no XSDT.
    const bool extended = rsdpAddress_ + kRsdpExtendedSize <= kBiosAreaBase + kBiosAreaSize;
    Bytes rsdp(extended ? kRsdpExtendedSize : kRsdpSize, 0);
    PutText(rsdp, 0, "RSD PTR ");
    PutText(rsdp, 9, kOemId);
    Put32(rsdp, 16, static_cast<uint32_t>(RsdtAddress()));
    if (extended) {
        Put8(rsdp, 15, 2);
        Put32(rsdp, 20, kRsdpExtendedSize);
        Put64(rsdp, 24, XsdtAddress());
    }
    Checksum(rsdp, 8, kRsdpSize);
    if (extended)
        Checksum(rsdp, 32, kRsdpExtendedSize);
    memory.Write(rsdpAddress_, rsdp);

    // The tables the RSDT and the XSDT list, in profile order.
    listed_.clear();
    Bytes rsdt = TableHeader("RSDT", 1, 36 + 4 * rsdtTables_.size());
    Bytes xsdt = TableHeader("XSDT", 1, 36 + 8 * rsdtTables_.size());
    uint64_t other = tablesBase_ + kOtherTablesOffset;
    for (size_t i = 0; i < rsdtTables_.size(); ++i) {
        const std::string& signature = rsdtTables_[i];
        uint64_t address = 0;
        if (signature == "FACP") {
            address = FadtAddress();
            listed_.emplace_back(AcpiSignatureOf(fadtSignature_), address);
        } else {
            address = other;
            other += kOtherTableStride;
            Bytes t = TableHeader(signature, 1, 44);
            if (signature == "APIC") {
                t.resize(44);
                Put32(t, 36, 0xFEE00000);  // local APIC address
                Put32(t, 40, 1);           // PCAT_COMPAT
            } else if (signature == "MCFG") {
                t.resize(60);
                Put64(t, 44, 0xC0000000);  // enhanced configuration window
                Put8(t, 55, 0xFF);         // end bus
            } else if (signature == "HPET") {
                t.resize(56);
                Put32(t, 36, 0x8086A201);
                Put8(t, 41, 0x40);  // 64-bit register width
                Put64(t, 44, 0xFED00000);
            }
            Finish(t);
            memory.Write(address, t);
            listed_.emplace_back(AcpiSignatureOf(signature), address);
        }
        Put32(rsdt, 36 + 4 * i, static_cast<uint32_t>(address));
        Put64(xsdt, 36 + 8 * i, address);
    }
    Finish(rsdt);
    memory.Write(RsdtAddress(), rsdt);
    Finish(xsdt);
    memory.Write(XsdtAddress(), xsdt);

    // FADT (revision 6, 276 bytes). Every I/O block is given twice: as a 32-bit port with
    // its length, and as a generic address (X_ field) of the same port and width.
    Bytes fadt = TableHeader(fadtSignature_, 6, 276);
    Put32(fadt, 36, facsPublished_ ? static_cast<uint32_t>(FacsAddress()) : 0);
    Put32(fadt, 40, static_cast<uint32_t>(DsdtAddress()));
    Put8(fadt, 45, kPmProfileDesktop);
    Put16(fadt, 46, 9);  // SCI interrupt
    Put32(fadt, 48, smiCommandPort_);
    Put8(fadt, 52, 0xA0);  // ACPI_ENABLE
    Put8(fadt, 53, 0xA1);  // ACPI_DISABLE
    for (const auto& block : kFadtIoBlocks) {
        const uint32_t port = pm1aEventBlock_ + block.portFromPm1a;
        Put32(fadt, block.portAt, port);
        Put8(fadt, block.lengthAt, block.length);
        // Generic address: system I/O space, bit width (0 where the block is longer than
        // the 8-bit field can say: the length byte gives it), bit offset 0, access size.
        Put8(fadt, block.genericAt, kAddressSpaceSystemIo);
        Put8(fadt, block.genericAt + 1, block.length * 8 <= 0xFF ? block.length * 8 : 0);
        Put8(fadt, block.genericAt + 3, block.accessSize);
        Put64(fadt, block.genericAt + 4, port);
    }
    Put64(fadt, 140, DsdtAddress());  // X_DSDT
    Finish(fadt);
    memory.Write(FadtAddress(), fadt);

    // FACS: signature, length, hardware signature; the global lock dword at 16 starts free.
    Bytes facs(64, 0);
    PutText(facs, 0, "FACS");
    Put32(facs, 4, 64);
    Put8(facs, 32, 2);  // version
    memory.Write(FacsAddress(), facs);

    WriteDsdt();
}

void AcpiTables::WriteDsdt() {
    Bytes dsdt = TableHeader("DSDT", 2, 36);
    // The decoys: the name's characters inside a string object ahead of the name object.
    for (size_t i = 0; i < decoyNames_.size(); ++i) {
        // The remainder keeps the number to one digit and the object name to four characters: i =
        // 12 gives DBG2.
        Append(dsdt, NameString(fmt::format("DBG{}", i % 10), decoyNames_[i] + " mailbox"));
    }
    Append(dsdt, RootScope());
    for (const auto& [name, value] : names_) {
        // An omitted name loses its mailbox region as well, though names_ still holds the value.
        if (std::find(omitNames_.begin(), omitNames_.end(), name) != omitNames_.end())
            continue;
        Append(dsdt, NameInteger(name, value));
        Append(dsdt, MailboxRegion(name));
    }
    Append(dsdt, amlTail_);
    Finish(dsdt);
    const uint64_t room = kTablesRegionSize - kDsdtOffset;
    // Checked before memory is touched, so a DSDT that is too long does not overwrite the previous
    // one.
    if (dsdt.size() > room)
        throw std::length_error("DSDT does not fit its region");
    auto& memory = board_->Memory();
    // Clearing the whole room removes the tail of a longer DSDT written earlier.
    memory.Ram().Fill(DsdtAddress(), room, 0);
    memory.Write(DsdtAddress(), dsdt);
}

void PublishBufferRecord(Board& board, const std::string& name, uint64_t base, uint64_t size,
                         const std::string& memoryName, uint64_t record,
                         std::span<const uint64_t> buffers) {
    auto& memory = board.Memory();
    memory.AddRam(base, size, memoryName);
    memory.Ram().Fill(base, size, 0);
    for (size_t i = 0; i < buffers.size(); ++i)
        memory.Write32(record + 4 * i, static_cast<uint32_t>(buffers[i]));
    if (auto* acpi = board.Find<AcpiTables>())
        acpi->SetName(name, static_cast<uint32_t>(record));
}

}  // namespace board
