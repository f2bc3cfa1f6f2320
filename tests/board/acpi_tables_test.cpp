// The simulated ACPI tables as the OS and firmware present them: valid checksums, the RSDT
// entries, the FADT fields, and the firmware-table query with the Windows semantics.
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "board/acpi_tables.h"
#include "board/firmware_tables.h"
#include "board_fixture.h"

namespace {

using board::AcpiSignatureOf;
using nlohmann::json;

// The letters ACPI with A in the highest byte. Table signatures are the other way round: they
// equal the first four bytes of the table as Read32 returns them.
constexpr uint32_t kProviderAcpi = 0x41435049;

class AcpiTablesTest : public testing_support::BoardTest {
  protected:
    board::AcpiTables& Tables() { return *Board().Find<board::AcpiTables>(); }
    // Takes the table's length from offset 4 of its header, so it suits the RSDT and the tables
    // below it but not the RSDP, whose signature still occupies those bytes.
    std::vector<uint8_t> Table(uint64_t physical) {
        return Board().Memory().ReadBytes(physical, Board().Memory().Read32(physical + 4));
    }
    // The uint8_t start value makes the sum wrap at 256, so a table with a valid checksum gives 0:
    // 0xF0 + 0x10 becomes 0x00.
    static uint8_t Sum(const std::vector<uint8_t>& bytes) {
        return std::accumulate(bytes.begin(), bytes.end(), uint8_t{0});
    }
};

// Follows the pointers as an operating system would, from RSDP to RSDT to FADT and on to FACS and
// DSDT, comparing each address with the one the device reports.
TEST_F(AcpiTablesTest, TablesAreWellFormed) {
    auto& memory = Board().Memory();
    const uint64_t rsdp = Tables().RsdpAddress();
    EXPECT_EQ(memory.ReadBytes(rsdp, 8),
              (std::vector<uint8_t>{'R', 'S', 'D', ' ', 'P', 'T', 'R', ' '}));
    // The checksum covers the first 20 bytes, which include the RSDT address at offset 16.
    EXPECT_EQ(Sum(memory.ReadBytes(rsdp, 20)), 0);
    EXPECT_EQ(memory.Read32(rsdp + 16), Tables().RsdtAddress());

    const auto rsdt = Table(Tables().RsdtAddress());
    EXPECT_EQ(Sum(rsdt), 0);
    // A 36-byte header and four 4-byte entries make 52 bytes. The size is asserted because the
    // loop below reads exactly four entries.
    ASSERT_EQ(rsdt.size(), 36u + 4 * 4);  // FACP, APIC, HPET, MCFG
    EXPECT_EQ(memory.Read32(Tables().RsdtAddress() + 36), Tables().FadtAddress());
    for (uint32_t i = 0; i < 4; ++i) {
        const uint32_t entry = memory.Read32(Tables().RsdtAddress() + 36 + 4 * i);
        EXPECT_EQ(Sum(Table(entry)), 0) << i;
    }

    const uint64_t fadt = Tables().FadtAddress();
    EXPECT_EQ(memory.Read32(fadt), AcpiSignatureOf("FACP"));
    EXPECT_EQ(memory.Read32(fadt + 36), Tables().FacsAddress());
    EXPECT_EQ(memory.Read32(fadt + 40), Tables().DsdtAddress());
    EXPECT_EQ(memory.Read32(fadt + 48), 0xB2u);
    EXPECT_EQ(memory.Read32(fadt + 56), 0x1800u);
    // The FACS has no checksum field, so its signature is all that is checked here.
    EXPECT_EQ(memory.Read32(Tables().FacsAddress()), AcpiSignatureOf("FACS"));
    EXPECT_EQ(memory.Read32(Tables().DsdtAddress()), AcpiSignatureOf("DSDT"));
    EXPECT_EQ(Sum(Table(Tables().DsdtAddress())), 0);
}

TEST_F(AcpiTablesTest, RevisionTwoRootPointerListsTheSameTablesInTheXsdt) {
    auto& memory = Board().Memory();
    const uint64_t rsdp = Tables().RsdpAddress();
    EXPECT_EQ(memory.Read8(rsdp + 15), 2);
    EXPECT_EQ(memory.Read32(rsdp + 20), 36u);
    EXPECT_EQ(Sum(memory.ReadBytes(rsdp, 36)), 0);
    const uint64_t xsdt = memory.Read64(rsdp + 24);
    EXPECT_EQ(xsdt, 0x3FF00100u);
    EXPECT_EQ(memory.Read32(xsdt), AcpiSignatureOf("XSDT"));
    const auto table = Table(xsdt);
    ASSERT_EQ(table.size(), 36u + 8 * 4);
    EXPECT_EQ(Sum(table), 0);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(memory.Read64(xsdt + 36 + 8 * i),
                  memory.Read32(Tables().RsdtAddress() + 36 + 4 * i))
            << i;
    }
    // An RSDP placed where only the ACPI 1.0 form fits is that form.
    Reset({{"acpi", {{"rsdp_address", "0xFFFEC"}}}});
    EXPECT_EQ(Board().Memory().Read8(0xFFFEC + 15), 0);
    EXPECT_EQ(Sum(Board().Memory().ReadBytes(0xFFFEC, 20)), 0);
}

TEST_F(AcpiTablesTest, FadtIsADesktopsWithEveryBlockAlsoAsAGenericAddress) {
    auto& memory = Board().Memory();
    const uint64_t fadt = Tables().FadtAddress();
    EXPECT_EQ(memory.Read8(fadt + 45), 1) << "preferred PM profile: desktop";
    struct Block {
        uint32_t port, generic;
        uint32_t address;
        uint8_t width, access;
    } blocks[] = {
        {56, 148, 0x1800, 32, 2},  // PM1a event
        {64, 172, 0x1804, 16, 2},  // PM1a control
        {76, 208, 0x1808, 32, 3},  // PM timer
        {80, 220, 0x1860, 0, 1},   // GPE0 (32 bytes: its length field gives it)
    };
    for (const auto& b : blocks) {
        EXPECT_EQ(memory.Read32(fadt + b.port), b.address) << b.port;
        EXPECT_EQ(memory.Read8(fadt + b.generic), 1) << "system I/O";
        EXPECT_EQ(memory.Read8(fadt + b.generic + 1), b.width) << b.generic;
        EXPECT_EQ(memory.Read8(fadt + b.generic + 3), b.access) << b.generic;
        EXPECT_EQ(memory.Read64(fadt + b.generic + 4), b.address) << b.generic;
    }
    for (uint32_t unused : {160u, 184u, 196u, 232u})  // PM1b event, PM1b control, PM2, GPE1
        EXPECT_EQ(memory.Read64(fadt + unused + 4), 0u) << unused;
}

TEST_F(AcpiTablesTest, DsdtCarriesIntegerNameObjects) {
    // The name has to be set before the DSDT is read, since Table returns a copy of the bytes.
    Tables().SetName("ZZZZ", 0x7A000000);
    const auto dsdt = Table(Tables().DsdtAddress());
    // An AML name object: 0x08, the four letters, 0x0C for a 32-bit integer, then the value with
    // its low byte first, so 00 00 E0 3F is 0x3FE00000.
    const std::vector<uint8_t> ramb = {0x08, 'R', 'A', 'M', 'B', 0x0C, 0x00, 0x00, 0xE0, 0x3F};
    const std::vector<uint8_t> zzzz = {0x08, 'Z', 'Z', 'Z', 'Z', 0x0C, 0x00, 0x00, 0x00, 0x7A};
    auto rambAt = std::search(dsdt.begin(), dsdt.end(), ramb.begin(), ramb.end());
    auto zzzzAt = std::search(dsdt.begin(), dsdt.end(), zzzz.begin(), zzzz.end());
    EXPECT_NE(rambAt, dsdt.end());
    EXPECT_NE(zzzzAt, dsdt.end());
    EXPECT_LT(rambAt, zzzzAt);                  // names keep the order of their publication
    EXPECT_GT(rambAt - dsdt.begin(), 36 + 16);  // other AML comes first
}

TEST_F(AcpiTablesTest, QueryAnswersTheSizeAndCopiesOnlyWhenItFits) {
    const auto fadt = Table(Tables().FadtAddress());
    const uint32_t facp = AcpiSignatureOf("FACP");
    struct Case {
        uint32_t provider, table, size;
        uint32_t answer;
        bool copied;
    } cases[] = {
        {kProviderAcpi, facp, 4096, static_cast<uint32_t>(fadt.size()), true},
        {kProviderAcpi, facp, static_cast<uint32_t>(fadt.size()),
         static_cast<uint32_t>(fadt.size()), true},
        {kProviderAcpi, facp, static_cast<uint32_t>(fadt.size()) - 1,
         static_cast<uint32_t>(fadt.size()), false},
        {kProviderAcpi, facp, 0, static_cast<uint32_t>(fadt.size()), false},
        {kProviderAcpi, AcpiSignatureOf("SSDT"), 4096, 0, false},
        {0x52534D42 /* 'RSMB' */, facp, 4096, 0, false},
    };
    for (const auto& c : cases) {
        // The 0xEE filling shows whether anything was written. With a size one byte short, the
        // full size is still answered and the first byte must stay 0xEE, so a truncated copy fails
        // too.
        std::vector<uint8_t> buffer(4096, 0xEE);
        EXPECT_EQ(board::QueryFirmwareTable(Board(), c.provider, c.table, buffer.data(), c.size),
                  c.answer)
            << c.size;
        EXPECT_EQ(std::equal(fadt.begin(), fadt.end(), buffer.begin()), c.copied) << c.size;
        if (!c.copied) {
            EXPECT_EQ(buffer[0], 0xEE) << c.size;
        }
    }
    // The DSDT is not among the RSDT entries, yet the query finds it; a null buffer of size 0 just
    // asks for the length.
    const auto dsdt = Table(Tables().DsdtAddress());
    EXPECT_EQ(
        board::QueryFirmwareTable(Board(), kProviderAcpi, AcpiSignatureOf("DSDT"), nullptr, 0),
        dsdt.size());

    // A FADT under another signature is not found as FACP, although the query itself still exists.
    // The second profile removes the query.
    Reset({{"acpi", {{"fadt_signature", "FACX"}}}});
    EXPECT_EQ(board::QueryFirmwareTable(Board(), kProviderAcpi, facp, nullptr, 0), 0u);
    EXPECT_TRUE(board::FirmwareTableQueryAvailable(Board()));
    Reset({{"acpi", {{"firmware_table_query", false}}}});
    EXPECT_FALSE(board::FirmwareTableQueryAvailable(Board()));
}

// Several values miss by the smallest step: 0xFFFF0 leaves 16 bytes below 1 MB for a 20-byte RSDP,
// FAC has three letters, RAMBO has five, and 0x10000 is one past the last port.
TEST_F(AcpiTablesTest, BadProfileIsRefusedNamingTheKey) {
    struct Case {
        json acpi;
        const char* key;
    } cases[] = {
        {{{"rsdp_address", "0xDFFF0"}}, "acpi.rsdp_address"},
        {{{"rsdp_address", "0xFFFF0"}}, "acpi.rsdp_address"},
        {{{"tables_base", "0x3FF00010"}}, "acpi.tables_base"},
        {{{"fadt_signature", "FAC"}}, "acpi.fadt_signature"},
        {{{"omit_names", {"RAMBO"}}}, "acpi.omit_names"},
        {{{"aml_tail", "0G"}}, "acpi.aml_tail"},
        {{{"smi_command_port", "0x10000"}}, "acpi.smi_command_port"},
    };
    for (const auto& c : cases) {
        try {
            board::Board::FromJson({{"acpi", c.acpi}});
            ADD_FAILURE() << "accepted " << c.acpi.dump();
        } catch (const board::ProfileError& e) {
            // The message must hold the full dotted key, so that a user can find the entry in the
            // profile.
            EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos) << e.what();
        }
    }
}

}  // namespace
