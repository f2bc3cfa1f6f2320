// ACPI discovery over simulated table layouts: the RSDP scan, the RSDT walk with its FADT
// special case, the table read through the firmware-table query or physical memory, and both
// DSDT name lookups.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acpi.h"
#include "board/acpi_tables.h"
#include "board_fixture.h"

namespace {

using board::AccessKind;
using nlohmann::json;

constexpr uint32_t kApic = hal::AcpiSignature("APIC");
constexpr uint32_t kHpet = hal::AcpiSignature("HPET");

// Discovery results are held in hal for the life of the process, not in the board. A test that
// builds a new board without forgetting them would start its walk at an address taken from the
// previous board, so both SetUp and ResetAcpi clear them.
class Acpi : public testing_support::BoardTest {
  protected:
    void SetUp() override {
        BoardTest::SetUp();
        hal::ForgetAcpiDiscovery();
    }
    board::Board& ResetAcpi(const json& acpi) {
        hal::ForgetAcpiDiscovery();
        return Reset(json{{"acpi", acpi}});
    }
    board::AcpiTables& Tables() { return *Board().Find<board::AcpiTables>(); }
    // The length comes from the table itself: every ACPI table header holds its total size as a
    // 32-bit value at offset 4, so the result covers header and body. A wrong Length field in the
    // simulated table would change how much is read here.
    std::vector<uint8_t> TableBytes(uint64_t physical) {
        return Board().Memory().ReadBytes(physical, Board().Memory().Read32(physical + 4));
    }
};

// --- FindAcpiTable ------------------------------------------------------------------------------

struct LayoutCase {
    const char* what;
    json acpi;
    uint32_t signature;
    // The expected table is named rather than given as an address, because addresses are known
    // only once the board for that row has been built. None stands for a result of 0.
    enum Expect { Fadt, Apic, Hpet, None } expect;
};

TEST_F(Acpi, FindAcpiTableOverLayouts) {
    // The address rows probe the edges of the scanned area. An RSDP of 20 bytes at 0xFFFEC ends
    // exactly at 0x100000, so a scan that stops one position early misses it, and 0xE1235 is
    // missed by a scan that steps 16 bytes at a time. An RSDT is a 36-byte header followed by
    // 4-byte entries, so a Length of 36 leaves none. With the signature changed to FACX, a search
    // for FACP must still return the FADT, while a search for APIC must not be diverted to it.
    const LayoutCase cases[] = {
        {"default board", json::object(), hal::kSignatureFacp, LayoutCase::Fadt},
        {"RSDP at the very start of 0xE0000",
         {{"rsdp_address", "0xE0000"}},
         hal::kSignatureFacp,
         LayoutCase::Fadt},
        {"RSDP at the last position of the area",
         {{"rsdp_address", "0xFFFEC"}},
         hal::kSignatureFacp,
         LayoutCase::Fadt},
        {"RSDP off a 16-byte boundary",
         {{"rsdp_address", "0xE1235"}},
         hal::kSignatureFacp,
         LayoutCase::Fadt},
        {"RSDT of Length 36 has no entries",
         {{"rsdt_tables", json::array()}},
         hal::kSignatureFacp,
         LayoutCase::None},
        {"FADT after other tables",
         {{"rsdt_tables", {"APIC", "HPET", "FACP"}}},
         hal::kSignatureFacp,
         LayoutCase::Fadt},
        {"damaged FADT signature found by its DSDT pointer",
         {{"rsdt_tables", {"APIC", "FACP", "HPET"}}, {"fadt_signature", "FACX"}},
         hal::kSignatureFacp,
         LayoutCase::Fadt},
        {"damaged FADT is not found for its damaged name either way",
         {{"fadt_signature", "FACX"}},
         kApic,
         LayoutCase::Apic},
        {"no FADT at all",
         {{"rsdt_tables", {"APIC", "HPET"}}},
         hal::kSignatureFacp,
         LayoutCase::None},
        {"another table by signature", json::object(), kHpet, LayoutCase::Hpet},
        {"absent signature", json::object(), hal::AcpiSignature("SSDT"), LayoutCase::None},
    };
    for (const auto& c : cases) {
        ResetAcpi(c.acpi);
        uint64_t expected = 0;
        if (c.expect == LayoutCase::Fadt)
            expected = Tables().FadtAddress();
        if (c.expect == LayoutCase::Apic)
            expected = *Tables().TableAddress(kApic);
        if (c.expect == LayoutCase::Hpet)
            expected = *Tables().TableAddress(kHpet);
        EXPECT_EQ(hal::FindAcpiTable(c.signature), expected) << c.what;
        // Checked in every row, including those that find nothing, since a walk that returns early
        // must also unmap what it had mapped.
        EXPECT_EQ(Board().Memory().LiveMappings(), 0u) << c.what;
    }
}

TEST_F(Acpi, WalkMapsRsdpAreaOnceThenTheRsdtAndEachHeader) {
    ResetAcpi({{"rsdt_tables", {"APIC", "HPET", "FACP"}}});
    ASSERT_EQ(hal::FindAcpiTable(hal::kSignatureFacp), Tables().FadtAddress());
    auto maps = Log().Filter({AccessKind::Map});
    // One mapping for the RSDP area, one for the RSDT and one for each of the three table headers,
    // in RSDT order. The FADT is listed last, so its header is maps[4].
    ASSERT_EQ(maps.size(), 5u);
    EXPECT_EQ(maps[0].address, 0xE0000u);
    EXPECT_EQ(maps[0].width, 0x20000u);
    EXPECT_EQ(maps[1].address, Tables().RsdtAddress());
    // This is more than the 48 bytes such an RSDT needs for its 36-byte header and three 4-byte
    // entries.
    EXPECT_EQ(maps[1].width, 0x424u);
    EXPECT_EQ(maps[2].address, *Tables().TableAddress(kApic));
    EXPECT_EQ(maps[2].width, 36u);
    EXPECT_EQ(maps[4].address, Tables().FadtAddress());

    // The RSDT address is kept: a second walk starts at the RSDT.
    Log().Clear();
    ASSERT_EQ(hal::FindAcpiTable(hal::kSignatureFacp), Tables().FadtAddress());
    EXPECT_EQ(Log().Filter({AccessKind::Map})[0].address, Tables().RsdtAddress());
}

TEST_F(Acpi, FailedRsdpScanIsRetriedOnTheNextCall) {
    // No "RSD PTR" anywhere: 0, and nothing cached.
    const uint64_t rsdp = Tables().RsdpAddress();
    // Only the 8 signature bytes are blanked and later put back; the rest of the RSDP stays
    // intact, so restoring them is enough to make the scan succeed.
    const auto saved = Board().Memory().ReadBytes(rsdp, 8);
    Board().Memory().Write(rsdp, std::vector<uint8_t>(8, 0));
    EXPECT_EQ(hal::FindAcpiTable(hal::kSignatureFacp), 0u);
    // ForgetAcpiDiscovery is deliberately not called between the two lookups. The second can
    // succeed only if the failed scan left no result behind.
    Board().Memory().Write(rsdp, saved);
    Log().Clear();
    EXPECT_EQ(hal::FindAcpiTable(hal::kSignatureFacp), Tables().FadtAddress());
    EXPECT_EQ(Log().Filter({AccessKind::Map})[0].address, 0xE0000u);  // scanned again

    // A scan whose mapping fails is retried the same way.
    Board().Memory().InjectMapFailure(0xE0000, 0x1000);
    // The previous call succeeded and kept the RSDT address. Without forgetting it, the next walk
    // would begin at the RSDT, never map 0xE0000 and so never meet the injected failure.
    hal::ForgetAcpiDiscovery();
    EXPECT_EQ(hal::FindAcpiTable(hal::kSignatureFacp), 0u);
    Board().Memory().ClearMapFailures();
    EXPECT_EQ(hal::FindAcpiTable(hal::kSignatureFacp), Tables().FadtAddress());
}

TEST_F(Acpi, UnmappableEntryStopsTheWalk) {
    ResetAcpi({{"rsdt_tables", {"APIC", "FACP"}}});
    // APIC stands ahead of FACP in the RSDT, and only its header fails to map. The FADT itself is
    // reachable, so a walk that skipped the bad entry would return its address instead of 0.
    Board().Memory().InjectMapFailure(*Tables().TableAddress(kApic), 36);
    EXPECT_EQ(hal::FindAcpiTable(hal::kSignatureFacp), 0u);
    EXPECT_EQ(Board().Memory().LiveMappings(), 0u);
}

// --- ReadAcpiTable --------------------------------------------------------------------------

TEST_F(Acpi, ReadThroughTheQueryCopiesWithoutMapping) {
    std::vector<uint8_t> buffer(hal::kFadtCopySize, 0xEE);
    ASSERT_EQ(hal::ReadAcpiTable(hal::kSignatureFacp, buffer.data(), hal::kFadtCopySize), 1u);
    const auto fadt = TableBytes(Tables().FadtAddress());
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + fadt.size()), fadt);
    // The absence of mappings shows that the bytes came from the firmware-table query, since the
    // physical-memory path has to map the tables first.
    EXPECT_EQ(Log().Count(AccessKind::Map), 0u);
}

struct ReadCase {
    const char* what;
    json acpi;
    // The size passed to the call, not the size of the buffer, which is 4096 bytes in every row.
    // The spare room in the 64-byte row lets the test see a write past the stated size.
    uint32_t size;
    uint32_t result;
    bool walked;  // the tables were read from physical memory
};

TEST_F(Acpi, ReadFallsBackToPhysicalMemoryUnlessTheQueryFilledTheBuffer) {
    // In the 64-byte row the query copies nothing because the table does not fit, yet the result
    // is still 1: the fallback copies as much of the table as the size allows. A truncated table
    // therefore counts as success, and callers cannot tell it from a complete one by the result.
    const ReadCase cases[] = {
        {"query answers", json::object(), 4096, 1, false},
        {"table larger than the buffer: the query copied nothing", json::object(), 64, 1, true},
        {"damaged signature: the query knows no FACP", {{"fadt_signature", "FACX"}}, 4096, 1, true},
        {"older system without the query", {{"firmware_table_query", false}}, 4096, 1, true},
        {"older system without a FADT",
         {{"firmware_table_query", false}, {"rsdt_tables", {"APIC"}}},
         4096,
         0,
         true},
    };
    for (const auto& c : cases) {
        ResetAcpi(c.acpi);
        std::vector<uint8_t> buffer(4096, 0xEE);
        EXPECT_EQ(hal::ReadAcpiTable(hal::kSignatureFacp, buffer.data(), c.size), c.result)
            << c.what;
        EXPECT_EQ(Log().Count(AccessKind::Map) != 0, c.walked) << c.what;
        if (c.result == 1) {
            auto fadt = TableBytes(Tables().FadtAddress());
            // The smaller of table length and requested size is what should have been written.
            // With a size of 64 the byte at index 64 must still hold 0xEE; with 4096 it is the
            // byte just after the table. The simulated FADT has to stay shorter than 4096 bytes,
            // or that index would fall outside the buffer.
            const size_t copied = std::min<size_t>(fadt.size(), c.size);
            EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + copied),
                      std::vector<uint8_t>(fadt.begin(), fadt.begin() + copied))
                << c.what;
            EXPECT_EQ(buffer[copied], 0xEE) << c.what;  // nothing past the table or the size
        }
        EXPECT_EQ(Board().Memory().LiveMappings(), 0u) << c.what;
    }
}

TEST_F(Acpi, Pm1aEventBlockIsReadOnceAndRetriedWhileUnreadable) {
    ResetAcpi({{"pm1a_event_block", "0x12341800"}});
    // Only the low 16 bits of the 32-bit FADT field are returned, as I/O ports are 16 bits wide:
    // 0x12341800 becomes 0x1800.
    EXPECT_EQ(hal::GetPm1aEventBlock(), 0x1800);
    ResetAcpi({{"pm1a_event_block", "0x1C00"}});  // a new board; the cache is the process's
    EXPECT_EQ(hal::GetPm1aEventBlock(), 0x1C00);
    Log().Clear();
    EXPECT_EQ(hal::GetPm1aEventBlock(), 0x1C00);
    // The whole log is empty, so the repeated call touched no hardware at all, neither mappings
    // nor ports.
    EXPECT_TRUE(Log().Entries().empty());

    ResetAcpi({{"firmware_table_query", false}, {"rsdt_tables", {"APIC"}}});
    // Here 0 means that no FADT could be read. It is not kept as an answer, which is why the count
    // of RSDT mappings rises from 1 to 2 with the next call.
    EXPECT_EQ(hal::GetPm1aEventBlock(), 0);
    EXPECT_EQ(Log().Count(AccessKind::Map, Tables().RsdtAddress()), 1u);
    EXPECT_EQ(hal::GetPm1aEventBlock(), 0);
    EXPECT_EQ(Log().Count(AccessKind::Map, Tables().RsdtAddress()), 2u);  // walked again
}

// --- DSDT names ------------------------------------------------------------------------------

constexpr uint32_t kTest = hal::AcpiSignature("TEST");
// Z is 0x5A in ASCII, so the bytes 5A5A5A5A in the aml_tail rows below spell this name.
constexpr uint32_t kZzzz = hal::AcpiSignature("ZZZZ");

struct NameCase {
    const char* what;
    json acpi;
    uint32_t name;
    bool found;
    // Result of the overload that finds the DSDT by itself; pluginValue belongs to the one that is
    // handed the DSDT address and a DsdtMappings. The two differ only in the decoy row.
    uint32_t value;  // for both variants unless the decoy case says otherwise
    uint32_t pluginValue;
};

TEST_F(Acpi, DsdtNameLookupsOverAml) {
    // "mail": the four bytes after "TEST " inside the decoy string object.
    const uint32_t decoyValue = hal::AcpiSignature("mail");
    // In AML, 08 opens a name object and 0C announces a 32-bit little-endian value, so the tail 08
    // 5A5A5A5A 0C 11223344 defines ZZZZ as 0x44332211. That row ends with the last value byte
    // exactly at the table end and must be found. With 0C 1122 only two of the four value bytes
    // exist, and with the bare name there are none, so both lookups must report a miss rather than
    // read beyond the table.
    const NameCase cases[] = {
        {"published name", json::object(), kTest, true, 0x3FE00000, 0x3FE00000},
        {"name absent", {{"omit_names", {"TEST"}}}, kTest, false, 0, 0},
        {"name inside a string ahead of the object",
         {{"decoy_names", {"TEST"}}},
         kTest,
         true,
         decoyValue,
         0x3FE00000},
        {"name object ending exactly at the table end",
         {{"aml_tail", "08 5A5A5A5A 0C 11223344"}},
         kZzzz,
         true,
         0x44332211,
         0x44332211},
        {"value cut off by the table end",
         {{"aml_tail", "08 5A5A5A5A 0C 1122"}},
         kZzzz,
         false,
         0,
         0},
        {"name in the last four bytes", {{"aml_tail", "08 5A5A5A5A"}}, kZzzz, false, 0, 0},
    };
    for (const auto& c : cases) {
        ResetAcpi(c.acpi);
        Tables().SetName("TEST", 0x3FE00000);

        // A marker that no row expects, so a lookup that returns true without storing a value
        // fails the comparison. After a miss the receiver is not checked, and nothing here
        // promises what it holds.
        uint32_t value = 0xDEAD;
        EXPECT_EQ(hal::FindDsdtName(c.name, &value), c.found) << c.what;
        if (c.found) {
            EXPECT_EQ(value, c.value) << c.what;
        }
        EXPECT_EQ(Board().Memory().LiveMappings(), 0u) << c.what;

        hal::DsdtMappings mappings;
        value = 0xDEAD;
        EXPECT_EQ(hal::FindDsdtName(Tables().DsdtAddress(), c.name, &value, &mappings), c.found)
            << c.what;
        if (c.found) {
            EXPECT_EQ(value, c.pluginValue) << c.what;
        }
        // The plug-in keeps both mappings until it releases them.
        EXPECT_EQ(Board().Memory().LiveMappings(), 2u) << c.what;
        // Needed after a miss as well: the lookup leaves the header and table mappings live
        // whether or not the name was found, and the caller owns both.
        hal::ReleaseDsdtMappings(mappings);
        EXPECT_EQ(Board().Memory().LiveMappings(), 0u) << c.what;
    }
}

TEST_F(Acpi, NamesPublishedLaterRebuildTheDsdt) {
    Tables().SetName("TEST", 1);
    Tables().SetName("ZZZZ", 2);
    // Publishing a name again replaces its value instead of adding a second object, so TEST must
    // read 3, and ZZZZ must survive the rebuild.
    Tables().SetName("TEST", 3);
    uint32_t value = 0;
    ASSERT_TRUE(hal::FindDsdtName(kTest, &value));
    EXPECT_EQ(value, 3u);
    ASSERT_TRUE(hal::FindDsdtName(kZzzz, &value));
    EXPECT_EQ(value, 2u);
    // The rebuilt table still sums to zero.
    auto dsdt = TableBytes(Tables().DsdtAddress());
    // An 8-bit sum wraps modulo 256, which is just the ACPI checksum rule: all bytes of a table,
    // checksum byte included, add up to 0.
    uint8_t sum = 0;
    for (uint8_t b : dsdt) sum += b;
    EXPECT_EQ(sum, 0);
}

TEST_F(Acpi, ItemLibraryLookupMapsFadtThenDsdtHeaderThenDsdt) {
    Tables().SetName("TEST", 0x1234);
    uint32_t value = 0;
    ASSERT_TRUE(hal::FindDsdtName(kTest, &value));
    auto maps = Log().Filter({AccessKind::Map});
    // Positions are counted from the end because the search for the FADT comes first and adds its
    // own mappings, whose number depends on the RSDT layout.
    ASSERT_GE(maps.size(), 3u);
    const auto& last = maps[maps.size() - 1];
    EXPECT_EQ(maps[maps.size() - 3].address, Tables().FadtAddress());
    EXPECT_EQ(maps[maps.size() - 3].width, 127u);
    EXPECT_EQ(maps[maps.size() - 2].address, Tables().DsdtAddress());
    EXPECT_EQ(maps[maps.size() - 2].width, 44u);
    EXPECT_EQ(last.address, Tables().DsdtAddress());
    // The DSDT is mapped twice because its length is known only from its header: the 44-byte
    // mapping yields the Length at offset 4, and the second mapping uses it.
    EXPECT_EQ(last.width, Board().Memory().Read32(Tables().DsdtAddress() + 4));
}

TEST_F(Acpi, UnmappableDsdtIsNotFound) {
    Tables().SetName("TEST", 0x1234);
    // Offset 0x40 is 64, beyond the 44-byte header mapping but inside the full table. The first
    // mapping therefore succeeds and the second fails, which leaves the half-filled DsdtMappings
    // checked below.
    Board().Memory().InjectMapFailure(Tables().DsdtAddress() + 0x40, 1);
    uint32_t value = 0;
    EXPECT_FALSE(hal::FindDsdtName(kTest, &value));
    hal::DsdtMappings mappings;
    EXPECT_FALSE(hal::FindDsdtName(Tables().DsdtAddress(), kTest, &value, &mappings));
    EXPECT_TRUE(mappings.header);
    EXPECT_FALSE(mappings.table);
    // Release has to accept a set with only the header mapped; the caller calls it after a failed
    // lookup too.
    hal::ReleaseDsdtMappings(mappings);
    EXPECT_EQ(Board().Memory().LiveMappings(), 0u);
}

}  // namespace
