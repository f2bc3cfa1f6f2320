// The variable service 0xEF through the driver-access exports, over the same store the
// variable mailbox serves.
#include <gtest/gtest.h>

#include "board/acpi_tables.h"
#include "board/variable_service.h"
#include "board/variable_store.h"
#include "board_fixture.h"
#include "hwax.h"

namespace {

using board::AccessKind;
using board::VariableServiceStatus;
using testing_support::BoardTest;

const board::Guid kGuid = board::Guid::Parse("4034591C-48EA-4CDC-864F-E7CB61CFD0F2");

// Addresses in the board's physical memory. They are kept in 64 bits here, but Request stores
// parameters, name and data as 32-bit fields, so the buffers have to lie below 4 GiB.
struct Buffers {
    uint64_t command, parameters, name, data;
};

class VariableServiceTest : public BoardTest {
  protected:
    // Reads the four buffer addresses from consecutive 32-bit fields starting at offset 8 of the
    // record. The optional address is dereferenced unchecked, so the board must publish a record.
    // Call it again after each Reset, so that the addresses belong to the current board.
    Buffers Published() {
        auto& m = Board().Memory();
        uint64_t record = *Board().Find<board::VariableService>()->RecordAddress();
        return {m.Read32(record + 8), m.Read32(record + 12), m.Read32(record + 16),
                m.Read32(record + 20)};
    }

    // `smiValue` is the low byte of the command block. It reads 0 once a handler has taken the
    // request and keeps the SMI number when none did, so it is separate from success, which
    // `flags` reports.
    struct Answer {
        uint8_t smiValue, status;
        uint32_t flags, size, attributes;
    };

    // One request as a tool sends it; `size` is the capacity (get) or the length (set).
    Answer Request(const Buffers& b, uint8_t command, const std::u16string& name,
                   uint32_t attributes, uint32_t size) {
        auto& m = Board().Memory();
        // Clears the whole block so that no flags or status of an earlier request can pass for
        // this one's answer.
        for (uint32_t i = 0; i < 48; ++i) m.Write8(b.command + i, 0);
        m.Write32(b.command + 4, static_cast<uint32_t>(b.parameters));
        // Byte 0 holds the SMI number and byte 1 the command: command 3 gives 0x3EF. Byte 1 is
        // read back below as the status.
        m.Write32(b.command, uint32_t{command} << 8 | board::kSmiVariableService);
        m.Write(b.parameters, kGuid.bytes);
        m.Write32(b.parameters + 16, static_cast<uint32_t>(b.name));
        m.Write32(b.parameters + 20, attributes);
        m.Write32(b.parameters + 24, size);
        m.Write32(b.parameters + 28, static_cast<uint32_t>(b.data));
        // The loop runs one step past the last character to write the terminating zero, so an
        // empty name is a lone terminator.
        for (size_t i = 0; i <= name.size(); ++i) {
            m.Write16(b.name + 2 * i, i < name.size() ? name[i] : 0);
        }
        // Register slot 4 carries the address of the command block to the handler.
        const uint32_t regs[kSmiRegisterCount] = {0, 0, 0, 0, static_cast<uint32_t>(b.command),
                                                  0, 0};
        // The answer is read straight after this call, from the same two blocks that carried the
        // request.
        SetPortValReg(0xB2, board::kSmiVariableService, 1, regs);
        return {m.Read8(b.command), m.Read8(b.command + 1), m.Read32(b.command + 24),
                m.Read32(b.parameters + 24), m.Read32(b.parameters + 20)};
    }

    board::VariableStore& Store() { return *Board().Find<board::VariableStore>(); }
};

TEST_F(VariableServiceTest, SetThenGetThroughThePublishedBuffers) {
    auto b = Published();
    Board().Memory().Write8(b.data, 1);
    auto set = Request(b, 3, u"FTMActiveFlag", 7, 1);
    EXPECT_EQ(set.smiValue, 0) << "handled";
    EXPECT_EQ(set.flags, 0u);
    const auto* stored = Store().Find(u"FTMActiveFlag", kGuid);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->attributes, 7u);
    EXPECT_EQ(stored->data, std::vector<uint8_t>{1});

    // Wipes the byte left by the set, so the 1 expected below can only come from the store.
    Board().Memory().Write8(b.data, 0);
    // Sends attributes 0 and capacity 0x20000; the service overwrites them with the stored 7 and
    // the real length 1.
    auto get = Request(b, 1, u"FTMActiveFlag", 0, 0x20000);
    EXPECT_EQ(get.flags, 0u);
    EXPECT_EQ(get.size, 1u);
    EXPECT_EQ(get.attributes, 7u);
    EXPECT_EQ(Board().Memory().Read8(b.data), 1);

    auto smis = Log().Filter({AccessKind::Smi});
    ASSERT_EQ(smis.size(), 2u);
    EXPECT_EQ(smis[0].value, board::kSmiVariableService);
    EXPECT_EQ(smis[0].regs[4], static_cast<uint32_t>(b.command));
}

TEST_F(VariableServiceTest, FailuresSetTheFlagAndTheStatusByte) {
    auto b = Published();
    // Five bytes of data, so a capacity of 4 is one short and the answer reports the needed size
    // 5.
    Store().Set(u"AmiWrapperSetup", kGuid, 7, {0, 0, 0, 3, 0});
    struct Case {
        const char* name;
        uint8_t command;
        std::u16string variable;
        uint32_t size;
        VariableServiceStatus status;
        uint32_t sizeAfter;
    };
    // In the other rows the size comes back as it was sent. 0x20001 is one byte more than the
    // largest capacity used in these tests.
    const Case cases[] = {
        {"absent", 1, u"NoSuchVariable", 16, VariableServiceStatus::NotFound, 16},
        {"too small", 1, u"AmiWrapperSetup", 4, VariableServiceStatus::BufferTooSmall, 5},
        {"unknown command", 2, u"AmiWrapperSetup", 5, VariableServiceStatus::Unsupported, 5},
        {"too large", 3, u"Big", 0x20001, VariableServiceStatus::OutOfResources, 0x20001},
        {"empty name", 1, u"", 5, VariableServiceStatus::InvalidParameter, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = Request(b, c.command, c.variable, 7, c.size);
        EXPECT_EQ(a.smiValue, 0);
        // A refused request still counts as handled: the SMI byte is cleared while the flag is
        // raised.
        EXPECT_EQ(a.flags, 1u);
        EXPECT_EQ(a.status, static_cast<uint8_t>(c.status));
        EXPECT_EQ(a.size, c.sizeAfter);
    }
}

TEST_F(VariableServiceTest, SeenThroughTheVariableMailboxToo) {
    auto b = Published();
    auto& m = Board().Memory();
    m.Write(b.data, std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44});
    ASSERT_EQ(Request(b, 3, u"Shared", 7, 4).flags, 0u);

    // A field read through "RAMB" and SMI 0x90 gives the bytes the service stored.
    constexpr uint64_t kMailbox = 0x3FE00000;
    // Asks for 2 bytes from offset 1 of 11 22 33 44, which are 22 33 and read as 0x3322 in
    // little-endian order. The value field at +8 starts at zero and the field at +12 starts
    // nonzero, so both expected results must be written by the handler.
    m.Write32(kMailbox + 0, 1);
    m.Write32(kMailbox + 4, 2);
    m.Write32(kMailbox + 8, 0);
    m.Write32(kMailbox + 12, 0x80000006);
    m.Write(kMailbox + 16, kGuid.bytes);
    const std::u16string name = u"Shared";
    for (size_t i = 0; i <= name.size(); ++i)
        m.Write16(kMailbox + 32 + 2 * i, i < name.size() ? name[i] : 0);
    SetPortVal(0xB2, 0x90, 1);
    EXPECT_EQ(m.Read32(kMailbox + 12), 0u);
    EXPECT_EQ(m.Read32(kMailbox + 8), 0x3322u);
}

TEST_F(VariableServiceTest, KnobsTakeTheRecordOrTheHandlerAwayOrFailEveryRequest) {
    Reset({{"variable_service", {{"fail_status", "0x87"}}}});
    auto failing = Request(Published(), 1, u"Anything", 0, 16);
    EXPECT_EQ(failing.flags, 1u);
    EXPECT_EQ(failing.status, 0x87);

    // The record is still published here, since Published() dereferences its address; only the
    // handler is gone.
    Reset({{"variable_service", {{"enabled", false}}}});
    EXPECT_EQ(Request(Published(), 1, u"Anything", 0, 16).smiValue, board::kSmiVariableService)
        << "no handler: the request stays unhandled";

    Reset({{"variable_service", {{"anvm", false}}}});
    EXPECT_FALSE(Board().Find<board::VariableService>()->RecordAddress());
    auto* acpi = Board().Find<board::AcpiTables>();
    auto& m = Board().Memory();
    auto dsdt = m.ReadBytes(acpi->DsdtAddress(), m.Read32(acpi->DsdtAddress() + 4));
    // The array also holds a terminating zero, so the search stops at `anvm + 4` to match just the
    // four letters.
    const char anvm[] = "ANVM";
    EXPECT_EQ(std::search(dsdt.begin(), dsdt.end(), anvm, anvm + 4), dsdt.end());
    HwaxHandle h[4] = {};
    // Without a record the caller brings its own buffers, and the handler still serves them
    // because it finds the command block through the register.
    Buffers own{AllocatePhysMemory(128, &h[0]), AllocatePhysMemory(128, &h[1]),
                AllocatePhysMemory(512, &h[2]), AllocatePhysMemory(0x20000, &h[3])};
    m.Write8(own.data, 9);
    EXPECT_EQ(Request(own, 3, u"Mine", 7, 1).flags, 0u);
    EXPECT_EQ(Store().Find(u"Mine", kGuid)->data, std::vector<uint8_t>{9});
}

}  // namespace
