// The board's ACPI tables: an RSDP (revision 2) in the BIOS area (0xE0000-0xFFFFF), an RSDT
// and an XSDT whose entries (the same tables) include the FADT, the FADT (FACS, DSDT, SMI command port, PM1a event block), the FACS and a
// DSDT whose AML carries the integer name objects through which the firmware publishes its
// mailboxes ("RAMB", "ASFH", "ANVM": NameOp 0x08, the name, DWordPrefix 0x0C, the value).
//
// Devices that own a firmware mailbox publish its address from their Attach:
//
//     board.Find<AcpiTables>()->SetName("RAMB", kMailboxBase);
//
// The ACPI device attaches before the devices registered with the default order.
//
//   "acpi": { "rsdp_address": "0xF05B0", "tables_base": "0x3FF00000",
//             "rsdt_tables": ["FACP", "APIC", "HPET", "MCFG"], "fadt_signature": "FACP",
//             "smi_command_port": "0xB2", "pm1a_event_block": "0x1800",
//             "firmware_table_query": true, "omit_names": [], "decoy_names": [],
//             "aml_tail": "" }
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "board/device.h"
#include "board/smi.h"

namespace board {

class Board;

// A table signature or name as the number of its four characters in memory order.
uint32_t AcpiSignatureOf(const std::string& text);

class AcpiTables : public Device {
  public:
    // Physical layout: the RSDP area scanned by the OS and the region that holds the tables.
    static constexpr uint64_t kBiosAreaBase = 0xE0000;
    static constexpr uint64_t kBiosAreaSize = 0x20000;
    static constexpr uint64_t kTablesRegionSize = 0x10000;
    // The RSDP is the 36-byte revision-2 form with the XSDT address, or, placed where only
    // its first 20 bytes fit in the BIOS area, the revision-0 form of ACPI 1.0.
    static constexpr uint32_t kRsdpSize = 20;
    static constexpr uint32_t kRsdpExtendedSize = 36;

    void Configure(const ProfileNode& section) override;
    void Attach(Board& board) override;

    // The FACS global lock dword is volatile: whoever owns the lock keeps it while powered.
    std::span<const StateField> VolatileFields() const override;

    // Publish or change an integer name object of the DSDT; the DSDT is rebuilt at once when
    // the tables are already in memory. Names keep the order of their first publication.
    void SetName(const std::string& name, uint32_t value);

    // Whether the FADT's FIRMWARE_CTRL names the FACS (the global-lock device can take it
    // away, a firmware that publishes no lock table); the tables are rewritten at once.
    void SetFacsPublished(bool published);

    uint64_t RsdpAddress() const { return rsdpAddress_; }
    uint64_t RsdtAddress() const { return tablesBase_ + kRsdtOffset; }
    uint64_t XsdtAddress() const { return tablesBase_ + kXsdtOffset; }
    uint64_t FadtAddress() const { return tablesBase_ + kFadtOffset; }
    uint64_t FacsAddress() const { return tablesBase_ + kFacsOffset; }
    uint64_t DsdtAddress() const { return tablesBase_ + kDsdtOffset; }
    uint16_t SmiCommandPort() const { return smiCommandPort_; }
    uint32_t Pm1aEventBlock() const { return pm1aEventBlock_; }

    // Physical address of the table with this signature as the OS lists it (RSDT entries by
    // their own signature, and the DSDT); nothing when there is none.
    std::optional<uint64_t> TableAddress(uint32_t signature) const;
    // Whether the simulated OS offers the firmware-table query (older systems do not).
    bool FirmwareTableQueryAvailable() const { return queryAvailable_; }

  private:
    nlohmann::json SaveGlobalLock() const;
    void LoadGlobalLock(const ProfileNode& saved, const char* name);
    static constexpr uint64_t kRsdtOffset = 0x0;
    static constexpr uint64_t kXsdtOffset = 0x100;
    static constexpr uint64_t kFadtOffset = 0x200;
    static constexpr uint64_t kFacsOffset = 0x340;  // 64-byte aligned
    static constexpr uint64_t kFacsGlobalLock = 16;
    static constexpr uint64_t kOtherTablesOffset = 0x400;
    static constexpr uint64_t kOtherTableStride = 0x100;
    static constexpr uint64_t kDsdtOffset = 0x2000;

    void WriteTables();
    void WriteDsdt();

    Board* board_ = nullptr;
    uint64_t rsdpAddress_ = 0xF05B0;
    uint64_t tablesBase_ = 0x3FF00000;
    std::vector<std::string> rsdtTables_{"FACP", "APIC", "HPET", "MCFG"};
    std::string fadtSignature_ = "FACP";
    uint16_t smiCommandPort_ = kSmiCommandPort;
    uint32_t pm1aEventBlock_ = 0x1800;
    bool queryAvailable_ = true;
    bool facsPublished_ = true;
    std::vector<std::string> omitNames_;
    std::vector<std::string> decoyNames_;
    std::vector<uint8_t> amlTail_;
    std::vector<std::pair<std::string, uint32_t>> names_;
    std::vector<std::pair<uint32_t, uint64_t>> listed_;  // RSDT entries: own signature, address
};

// The reserved memory of a firmware service and the record that publishes its buffers, as the
// firmware sets them up at power-on: RAM at [base, base + size) that reads zeros, the buffers'
// 32-bit addresses one after the other at `record`, and the ACPI name `name` holding the
// record's address when the board has ACPI tables.
void PublishBufferRecord(Board& board, const std::string& name, uint64_t base, uint64_t size,
                         const std::string& memoryName, uint64_t record,
                         std::span<const uint64_t> buffers);

}  // namespace board
