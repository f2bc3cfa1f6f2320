// Pieces of the plug-in tested on their own against the simulated board: the variable
// service with a firmware handler of the test's own, the chunk load record, the volume
// header skip of the verification, the "BSA_" carry at the edges of its region.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "acpi.h"
#include "block_writer.h"
#include "board/acpi_tables.h"
#include "board/flash_layout.h"
#include "board_fixture.h"
#include "byte_order/little_endian.h"
#include "firmware_records.h"
#include "flash_layout.h"
#include "secure_flash.h"
#include "variable_service.h"

namespace {

using board::AccessKind;
namespace EfiStatus = fwplugin::EfiStatus;
using testing_support::BoardTest;

constexpr uint8_t kGuid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// What the firmware saw of the last variable request, and what it answers.
struct VariableFirmware {
    // The fields down to requests are overwritten by each request, except requests itself, which
    // counts up. The fields from handle on are set by the test and only read by the handler.
    std::u16string name;
    uint32_t nameUnits = 0;  // code units before the terminator
    uint32_t size = 0;
    uint32_t attributes = 0;
    std::vector<uint8_t> data;  // the whole data buffer
    uint8_t command = 0;
    int requests = 0;
    // Answer: handled or not, error status, size and bytes returned by a get.
    bool handle = true;
    uint8_t errorStatus = 0;
    uint32_t returnSize = 0;
    std::vector<uint8_t> returnData;
};

class CoreTest : public BoardTest {
  protected:
    void SetUp() override {
        BoardTest::SetUp();
        hal::ForgetAcpiDiscovery();
    }
    // The handler keeps a reference to fw, so fw must outlive every request made through it. It
    // finds the request by pointers: register 4 gives the command block, whose dword at 4 gives
    // the parameter block, which in turn holds the addresses of the name (16) and the data (28),
    // with attributes at 20 and size at 24.
    void InstallVariableFirmware(VariableFirmware& fw) {
        Board().Smi().Register(0xB2, 0xEF, [this, &fw](board::SmiContext& c) {
            auto& m = Board().Memory();
            const uint64_t command = c.regs[4];
            const uint64_t params = m.Read32(command + 4);
            ++fw.requests;
            fw.command = m.Read8(command + 1);
            const uint64_t name = m.Read32(params + 16);
            fw.name.clear();
            // Stops at the first zero unit and has no other bound, so it relies on the service
            // terminating the name.
            for (fw.nameUnits = 0; m.Read16(name + 2 * fw.nameUnits) != 0; ++fw.nameUnits)
                fw.name.push_back(static_cast<char16_t>(m.Read16(name + 2 * fw.nameUnits)));
            fw.size = m.Read32(params + 24);
            fw.attributes = m.Read32(params + 20);
            const uint64_t data = m.Read32(params + 28);
            // Reads the full 0x20000 bytes whatever size the request states, so a test can also
            // see what lies behind the bytes the service copied.
            fw.data = m.ReadBytes(data, 0x20000);
            // Leaving the command byte untouched is how a request stays unanswered; the service
            // then reports all ones instead of a status.
            if (!fw.handle)
                return;
            m.Write8(command, 0);
            // A failure takes two marks, the status byte at 1 and the flag at 24. With errorStatus
            // 0 neither is written and the zeroed command byte alone means success.
            if (fw.errorStatus != 0) {
                m.Write8(command + 1, fw.errorStatus);
                m.Write32(command + 24, 1);
            }
            // Size, attributes and data are answered even with an error status, since the service
            // has to hand the variable's size on in that case too.
            m.Write32(params + 24, fw.returnSize);
            m.Write32(params + 20, 7);
            if (!fw.returnData.empty())
                m.Write(data, fw.returnData);
        });
    }
};

// Of 600 units the first 510 arrive and unit 511 is the terminator. The second request goes
// through the same service with a shorter name, so leftover 'A' units after "Short" would show up
// in fw.name if the terminator were not written right behind it.
TEST_F(CoreTest, VariableNameIsCutTo510UnitsAndATerminator) {
    VariableFirmware fw;
    InstallVariableFirmware(fw);
    fwplugin::VariableService service;
    ASSERT_TRUE(service.SetUp());
    std::u16string longName(600, u'A');
    uint8_t data[4] = {};
    uint32_t size = sizeof data;
    service.Get(longName.c_str(), kGuid, nullptr, &size, data);
    EXPECT_EQ(fw.nameUnits, 510u);
    service.Set(u"Short", kGuid, 7, 1, data);
    EXPECT_EQ(fw.name, u"Short");
    EXPECT_EQ(fw.command, 3u);
}

// With a null data pointer the caller's size of 5 is no limit: the service asks for the full
// 0x20000 bytes, and size comes back as what the firmware reported.
TEST_F(CoreTest, GetWithoutDataAsksFor0x20000BytesAndReturnsTheSize) {
    VariableFirmware fw;
    fw.returnSize = 0x345;
    InstallVariableFirmware(fw);
    fwplugin::VariableService service;
    ASSERT_TRUE(service.SetUp());
    uint32_t size = 5;
    uint32_t attributes = 0;
    EXPECT_EQ(service.Get(u"Setup", kGuid, &attributes, &size, nullptr), EfiStatus::kSuccess);
    EXPECT_EQ(fw.size, 0x20000u);
    EXPECT_EQ(fw.command, 1u);
    EXPECT_EQ(size, 0x345u);
    EXPECT_EQ(attributes, 7u);
}

// The firmware places 8 bytes although 4 were asked for. The service copies the smaller count, 4,
// so the two 0xEE bytes behind the caller's room stay, while size still reports 8 and the status
// stays success.
TEST_F(CoreTest, GetCopiesNoMoreThanTheCallerHolds) {
    VariableFirmware fw;
    fw.returnSize = 8;
    fw.returnData = {1, 2, 3, 4, 5, 6, 7, 8};
    InstallVariableFirmware(fw);
    fwplugin::VariableService service;
    ASSERT_TRUE(service.SetUp());
    uint8_t data[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    uint32_t size = 4;
    EXPECT_EQ(service.Get(u"Setup", kGuid, nullptr, &size, data), EfiStatus::kSuccess);
    EXPECT_EQ(fw.size, 4u);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(std::vector<uint8_t>(data, data + 6), (std::vector<uint8_t>{1, 2, 3, 4, 0xEE, 0xEE}));
}

// Of the 0x1C000 bytes given, the last 0x2000 are not passed on: the buffer is zero from 0x1A000
// to its end at 0x20000, yet the size field states 0x1C000 and the call succeeds. Both numbers are
// part of the expected behaviour, so a change to one must not silently alter the other.
TEST_F(CoreTest, LargeSetCopies0x1A000BytesAndStatesTheFullSize) {
    VariableFirmware fw;
    InstallVariableFirmware(fw);
    fwplugin::VariableService service;
    ASSERT_TRUE(service.SetUp());
    std::vector<uint8_t> data(0x1C000, 0x5C);
    EXPECT_EQ(service.Set(u"Big", kGuid, 7, 0x1C000, data.data()), EfiStatus::kSuccess);
    EXPECT_EQ(fw.size, 0x1C000u);
    EXPECT_EQ(fw.attributes, 7u);
    EXPECT_TRUE(std::all_of(fw.data.begin(), fw.data.begin() + 0x1A000,
                            [](uint8_t b) { return b == 0x5C; }));
    EXPECT_TRUE(
        std::all_of(fw.data.begin() + 0x1A000, fw.data.end(), [](uint8_t b) { return b == 0; }));
}

// For 0x82, 0x85, 0x87 and 0x8E the top bit of the byte moves to bit 63 and the low bits stay, so
// 0x82 becomes 0x8000000000000002. 0x86 is an exception and becomes code 3. The two bytes outside
// that set, 0x01 and 0xFF, both end as code 0x15.
TEST_F(CoreTest, EveryStatusByteIsTranslated) {
    struct Case {
        bool handled;
        uint8_t status;
        uint64_t result;
    } cases[] = {
        {true, 0, EfiStatus::kSuccess},   {true, 0x82, 0x8000000000000002},
        {true, 0x85, 0x8000000000000005}, {true, 0x86, 0x8000000000000003},
        {true, 0x87, 0x8000000000000007}, {true, 0x8E, 0x800000000000000E},
        {true, 0x01, 0x8000000000000015}, {true, 0xFF, 0x8000000000000015},
        {false, 0, 0xFFFFFFFFFFFFFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        VariableFirmware fw;
        fw.handle = c.handled;
        fw.errorStatus = c.status;
        fw.returnSize = 0x77;
        // Installed anew in each pass because the handler refers to that pass's own fw, which is
        // gone when the pass ends.
        InstallVariableFirmware(fw);
        fwplugin::VariableService service;
        ASSERT_TRUE(service.SetUp());
        uint8_t data[4];
        uint32_t size = sizeof data;
        EXPECT_EQ(service.Get(u"Setup", kGuid, nullptr, &size, data), c.result);
        // An error still reports the variable's size.
        if (c.handled && c.status != 0) {
            EXPECT_EQ(size, 0x77u);
        }
        EXPECT_EQ(service.Set(u"Setup", kGuid, 7, 1, data), c.result);
    }
}

// A null data pointer is refused for a Set of one byte, whereas a Get accepts it as a question for
// the size. The request count of 0 shows that the refusals come from the service itself and not
// from the handler's answer. The limit is inclusive: 0x20000 passes, 0x20001 does not.
TEST_F(CoreTest, OversizeAndIncompleteRequestsAreRefusedBeforeTheFirmware) {
    VariableFirmware fw;
    InstallVariableFirmware(fw);
    fwplugin::VariableService service;
    ASSERT_TRUE(service.SetUp());
    std::vector<uint8_t> data(0x20001);
    uint32_t size = 0x20001;
    EXPECT_EQ(service.Get(u"X", kGuid, nullptr, &size, data.data()), EfiStatus::kInvalidParameter);
    EXPECT_EQ(service.Set(u"X", kGuid, 7, 0x20001, data.data()), EfiStatus::kInvalidParameter);
    EXPECT_EQ(service.Get(nullptr, kGuid, nullptr, &size, data.data()),
              EfiStatus::kInvalidParameter);
    EXPECT_EQ(service.Get(u"X", nullptr, nullptr, &size, data.data()),
              EfiStatus::kInvalidParameter);
    EXPECT_EQ(service.Get(u"X", kGuid, nullptr, nullptr, data.data()),
              EfiStatus::kInvalidParameter);
    EXPECT_EQ(service.Set(u"X", kGuid, 7, 1, nullptr), EfiStatus::kInvalidParameter);
    EXPECT_EQ(fw.requests, 0);
    // The largest request that fits is served.
    size = 0x20000;
    EXPECT_EQ(service.Get(u"X", kGuid, nullptr, &size, data.data()), EfiStatus::kSuccess);
    EXPECT_EQ(fw.requests, 1);
}

// Release is called by hand and the destructor still runs at the end of the inner scope, before
// the live mappings and allocations are counted, so the two together must leave nothing behind and
// must not clash.
TEST_F(CoreTest, VariableServiceRegisterBlockAndRelease) {
    VariableFirmware fw;
    InstallVariableFirmware(fw);
    {
        fwplugin::VariableService service;
        ASSERT_TRUE(service.SetUp());
        uint8_t byte = 1;
        service.Set(u"V", kGuid, 7, 1, &byte);
        service.Release();
        EXPECT_FALSE(service.Ready());
        // Not ready: nothing reaches the firmware.
        EXPECT_EQ(service.Set(u"V", kGuid, 7, 1, &byte), EfiStatus::kNotHandled);
    }
    const auto smis = Log().Filter({AccessKind::Smi});
    // One entry for two Set calls: the one after Release never raised an SMI.
    ASSERT_EQ(smis.size(), 1u);
    EXPECT_EQ(smis[0].value, 0xEFu);
    for (int w : {0, 1, 2, 3, 5, 6}) EXPECT_EQ(smis[0].regs[w], 0u);
    EXPECT_NE(smis[0].regs[4], 0u);
    EXPECT_EQ(Board().Memory().LiveMappings(), 0u);
    EXPECT_EQ(Board().Memory().LiveAllocations(), 0u);
}

// Entries 2 to 5 of the six-dword record are the addresses of the command block, parameter block,
// name and data. The name has to be published before SetUp, and the checks then find each part of
// the request at its published address, with the command block pointing to the parameters at
// 0x00202000.
TEST_F(CoreTest, VariableServiceUsesTheAnvmBuffersWhenPublished) {
    VariableFirmware fw;
    InstallVariableFirmware(fw);
    constexpr uint32_t kRecord = 0x00200000;
    const uint32_t buffers[6] = {0, 0, 0x00201000, 0x00202000, 0x00203000, 0x00210000};
    for (int i = 0; i < 6; ++i) Board().Memory().Write32(kRecord + 4 * i, buffers[i]);
    Board().Find<board::AcpiTables>()->SetName("ANVM", kRecord);
    fwplugin::VariableService service;
    ASSERT_TRUE(service.SetUp());
    uint8_t byte = 1;
    service.Set(u"V", kGuid, 7, 1, &byte);
    const auto smis = Log().Filter({AccessKind::Smi});
    ASSERT_EQ(smis.size(), 1u);
    EXPECT_EQ(smis[0].regs[4], 0x00201000u);
    EXPECT_EQ(Board().Memory().Read32(0x00201000 + 4), 0x00202000u);
    EXPECT_EQ(Board().Memory().Read16(0x00203000), u'V');
    EXPECT_EQ(Board().Memory().Read8(0x00210000), 1u);
    service.Release();
    EXPECT_EQ(Board().Memory().LiveMappings(), 0u);
    EXPECT_EQ(Board().Memory().LiveAllocations(), 0u);
}

TEST_F(CoreTest, ChunkLoadSizeIsCutToTheChunkBuffer) {
    fwplugin::SecureFlashService service;
    ASSERT_TRUE(service.SetUpBuffers());
    ASSERT_TRUE(service.Available());
    std::vector<uint8_t> data(0x18000, 0x42);
    fwplugin::CapsuleLoadRequest record;
    record.bytes[12] = 0x00;
    record.bytes[13] = 0x80;
    record.bytes[14] = 0x01;  // 0x18000
    record.bytes[16] = 1;
    service.LoadChunk(&record, data.data());
    const auto loads = Log().Filter({AccessKind::Smi});
    ASSERT_EQ(loads.size(), 2u);  // the policy query, the load
    EXPECT_EQ(loads[1].value, 0x1Du);
    const uint64_t mapped = loads[1].regs[1];
    EXPECT_EQ(Board().Memory().Read32(mapped + 12), 0x10000u);
    EXPECT_EQ(Board().Memory().Read64(mapped), service.Buffers().chunk.physical);
    // The caller's record gets the firmware's answer back, with the cut size.
    EXPECT_EQ(le::Get32(record.bytes.data() + 12), 0x10000u);
}

// The first answer is kept: once Available has said no for lack of buffers, setting them up later
// does not change it, and Upload and Verify fail without raising an SMI. Callers therefore need
// SetUpBuffers before the first Available.
TEST_F(CoreTest, AvailabilityAskedBeforeTheBuffersStaysUnavailable) {
    fwplugin::SecureFlashService service;
    EXPECT_FALSE(service.Available());
    ASSERT_TRUE(service.SetUpBuffers());
    EXPECT_FALSE(service.Available());
    EXPECT_TRUE(Log().Filter({AccessKind::Smi}).empty());
    uint8_t byte = 0;
    EXPECT_FALSE(service.Upload(&byte, 1));
    EXPECT_FALSE(service.Verify(0, 0x2001000));
    EXPECT_TRUE(Log().Filter({AccessKind::Smi}).empty());
}

// In the extended case the header of 0x48 bytes and the 24-byte file header of the pad file lead
// to 0x60, and 0x14 more bytes end the skip at 0x74. When a length does not fit the block the
// result is 0, so not even the plain header is skipped.
TEST(VolumeHeaderSkip, HeaderAndExtendedHeaderAreSkippedWithinTheBlock) {
    struct Case {
        const char* name;
        bool signature;
        uint16_t headerLength;
        uint16_t extOffset;
        uint32_t extSize;
        uint32_t skip;
    } cases[] = {
        {"no volume", false, 0x48, 0, 0, 0},
        {"plain header", true, 0x48, 0, 0, 0x48},
        {"extended header in its pad file", true, 0x48, 0x60, 0x14, 0x48 + 0x14 + 24},
        {"header claims the whole block", true, 0x1000, 0, 0, 0},
        {"extended header size runs past the block", true, 0x48, 0x60, 0x2000, 0},
        {"extended header outside the block", true, 0x48, 0xFF0, 4, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> block(0x1000, 0);
        if (c.signature)
            std::memcpy(block.data() + 40, "_FVH", 4);
        block[48] = static_cast<uint8_t>(c.headerLength);
        block[49] = static_cast<uint8_t>(c.headerLength >> 8);
        block[52] = static_cast<uint8_t>(c.extOffset);
        block[53] = static_cast<uint8_t>(c.extOffset >> 8);
        // The size field sits 16 bytes into the extended header. At offset 0xFF0 it would end at
        // 0x1004, past the block, so it is left out there.
        if (c.extOffset + 20u <= block.size())
            std::memcpy(block.data() + c.extOffset + 16, &c.extSize, 4);
        EXPECT_EQ(fwplugin::VolumeHeaderSkip(block.data(), 0x1000), c.skip);
    }
}

// Lookup goes by name alone, so a duplicate would hide one of its regions. BlockCount rounds up to
// whole 4096-byte blocks.
TEST(FlashLayoutTable, NamesAreUniqueAndLookedUpExactly) {
    for (size_t i = 0; i < fwplugin::FlashLayout.size(); ++i) {
        for (size_t j = i + 1; j < fwplugin::FlashLayout.size(); ++j)
            EXPECT_NE(fwplugin::FlashLayout[i].name, fwplugin::FlashLayout[j].name);
    }
    EXPECT_EQ(fwplugin::FindRegion("FV_MAIN")->offset, 0x12D0000u);
    EXPECT_EQ(fwplugin::FindRegion("FV_BB_AFTER_MEMORY"), nullptr);
    EXPECT_EQ(fwplugin::BlockCount(4096), 1u);
    EXPECT_EQ(fwplugin::BlockCount(4097), 2u);
    EXPECT_EQ(fwplugin::BlockCount(4), 1u);
}

// A carry moves the running record's data into the image's record, wherever that one lies in the
// region, and only if both lengths match and the record fits. The region ends at 0x40000: a record
// at 0x3FFE8 with 8 header bytes and 0x10 data bytes just fits, while a length of 0x11 runs one
// byte over.
TEST_F(CoreTest, BsaRecordAtTheEdgesOfItsRegion) {
    // Plain buffers stand for the flash window and the image: same layout, 32 MiB each.
    std::vector<uint8_t> window(0x2000000, 0xFF), image(0x2000000, 0xFF);
    const uint32_t region = 0x1290000, size = 0x40000;
    auto put = [](std::vector<uint8_t>& b, uint32_t at, uint32_t length, uint8_t fill) {
        std::memcpy(b.data() + at, "BSA_", 4);
        std::memcpy(b.data() + at + 4, &length, 4);
        std::fill(b.begin() + at + 8, b.begin() + std::min<size_t>(at + 8 + length, b.size()),
                  fill);
    };
    struct Case {
        const char* name;
        uint32_t runningAt, imageAt, runningLength, imageLength;
        bool carried;
    } cases[] = {
        {"equal lengths", 0x1000, 0x2000, 0x200, 0x200, true},
        {"different lengths", 0x1000, 0x1000, 0x200, 0x100, false},
        {"data reaching the region end exactly", size - 8 - 0x10, size - 8 - 0x10, 0x10, 0x10,
         true},
        {"running data past the region", size - 8 - 0x10, 0x1000, 0x11, 0x11, false},
        {"length field past the region", size - 4, 0x1000, 0x10, 0x10, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears 0x100 bytes beyond the region too, because the overrunning cases write there: the
        // one at size - 4 has its tag in the last four bytes and everything else outside.
        std::fill(window.begin() + region, window.begin() + region + size + 0x100, 0xFF);
        std::fill(image.begin() + region, image.begin() + region + size + 0x100, 0xFF);
        put(window, region + c.runningAt, c.runningLength, 0xAB);
        put(image, region + c.imageAt, c.imageLength, 0xCD);
        // Taken after both records are in place, so a refused carry has to leave the image
        // identical to it.
        const std::vector<uint8_t> before = image;
        EXPECT_EQ(fwplugin::CarryBsaRecord(window.data(), image.data()), c.carried);
        if (c.carried) {
            EXPECT_TRUE(std::all_of(image.begin() + region + c.imageAt + 8,
                                    image.begin() + region + c.imageAt + 8 + c.imageLength,
                                    [](uint8_t b) { return b == 0xAB; }));
        } else {
            EXPECT_TRUE(image == before);
        }
        // Nothing beyond the region is ever touched.
        EXPECT_TRUE(
            std::equal(image.begin() + region + size, image.end(), before.begin() + region + size));
    }
}

// The plug-in carries its own copy of the flash layout (it cannot see the board's): the two
// must describe the same chip, row for row.
TEST(FlashLayoutTest, ThePluginsLayoutIsTheBoards) {
    ASSERT_EQ(fwplugin::FlashLayout.size(), board::kFlashLayout.size());
    for (size_t i = 0; i < board::kFlashLayout.size(); ++i) {
        SCOPED_TRACE(board::kFlashLayout[i].name);
        EXPECT_EQ(fwplugin::FlashLayout[i].name, board::kFlashLayout[i].name);
        EXPECT_EQ(fwplugin::FlashLayout[i].offset, board::kFlashLayout[i].offset);
        EXPECT_EQ(fwplugin::FlashLayout[i].size, board::kFlashLayout[i].size);
    }
    EXPECT_EQ(fwplugin::kFlashSize, board::kFlashSize);
    EXPECT_EQ(fwplugin::kFlashBlockSize, board::kFlashBlockSize);
    EXPECT_EQ(fwplugin::kUpperHalfOffset, board::kFlashUpperHalf);
    EXPECT_EQ(fwplugin::kUpperHalfPhysical, board::kFlashUpperWindowBase);
    EXPECT_EQ(fwplugin::kFlashWindowPhysical, board::kFlashWindowBase);
    EXPECT_EQ(fwplugin::kExtensionOffset, board::kMainExtensionOffset);
    EXPECT_EQ(fwplugin::kExtensionSize, board::kMainExtensionSize);
    EXPECT_EQ(fwplugin::kSicfAreaOffset, board::kSicfAreaOffset);
    EXPECT_EQ(fwplugin::kSicfAreaSize, board::kSicfAreaSize);
    EXPECT_EQ(fwplugin::kFvSignatureOffset, board::kFvSignatureOffset);
    EXPECT_EQ(fwplugin::kFvSignature, board::kFvSignature);
}

}  // namespace
