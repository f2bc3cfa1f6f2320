// The group 0x03 chain: creation order, the trace pair of every public item (registered or
// left internal by its constructor), and which items the board's processor leaves internal.
#include <algorithm>
#include <cstdio>

#include "cpu_items_fixture.h"

namespace {

using items::ItemId;
using testing_support::CpuItemsTest;

enum class Kind { Field, Public };

struct Row {
    ItemId id;
    Kind kind;
};

constexpr Kind F = Kind::Field;
constexpr Kind P = Kind::Public;

// Creation order. The board-voltage items come between the internal voltages and the
// "KELTAiSetup" fields.
constexpr Row kChain[] = {
    {0x030600A0, P},
    // AP data
    {0x0300FF13, F},
    {0x0300FF14, F},
    {0x0300FF15, F},
    {0x0300FF16, F},
    {0x0300FF17, F},
    {0x0300FF19, F},
    {0x0300FF1A, F},
    {0x0300FF1B, F},
    {0x0300FF20, F},
    {0x0300FF21, F},
    {0x0300FF22, F},
    {0x0300FF23, F},
    // settings
    {0x03FF0001, F},
    {0x03FF0002, F},
    {0x03FF0003, F},
    {0x03FF0004, F},
    {0x03FF0005, F},
    {0x03FF0006, F},
    {0x03FF0007, F},
    {0x03FF0008, F},
    {0x03FF0009, F},
    {0x03FF0011, F},
    {0x03FF0012, F},
    {0x03FF0013, F},
    {0x03FF0014, F},
    {0x03FF0015, F},
    {0x03FF0016, F},
    {0x03FF0017, F},
    {0x03FF0018, F},
    {0x03FF0019, F},
    {0x03FF0050, F},
    {0x03FF0090, F},
    {0x03FF0020, F},
    {0x03FF0062, F},
    {0x03FF0063, F},
    {0x03FF0064, F},
    {0x03FF0065, F},
    {0x03FF0066, F},
    {0x03FF0067, F},
    {0x03FF0068, F},
    {0x03FF0069, F},
    {0x03FF006A, F},
    {0x03FF006B, F},
    {0x03FF006C, F},
    {0x03FF006D, F},
    {0x03FF006E, F},
    {0x03FF006F, F},
    {0x03FF0070, F},
    // base clock, graphics, cores, cache, AVX, internal voltages
    {0x03010011, P},
    {0x03010060, P},
    {0x030600F0, P},
    {0x030600F5, P},
    {0x030600F9, P},
    {0x03060013, P},
    {0x03060015, P},
    {0x030600FD, P},
    {0x03060F0A, P},
    {0x030D0012, P},
    {0x030D0022, P},
    {0x030D0026, P},
    {0x030D0028, P},
    // board and DRAM voltages
    {0x03020027, P},
    {0x03020031, P},
    {0x03020032, P},
    {0x03020034, P},
    {0x03020035, P},
    {0x03020037, P},
    {0x03020038, P},
    {0x03020039, P},
    {0x03020061, P},
    {0x030E0010, P},
    {0x030E0014, P},
    {0x030E0016, P},
    {0x030E0017, P},
    {0x030E0018, P},
    {0x030E0020, P},
    {0x030E0021, P},
    {0x030E0023, P},
    {0x030E0025, P},
    {0x030E0019, P},
    {0x030E001A, P},
    // "KELTAiSetup"
    {0x03FF00A0, F},
    {0x03FF00A1, F},
    {0x03FF00A2, F},
    {0x03FF00A3, F},
    {0x03FF00A4, F},
    {0x03FF00A5, F},
    {0x03FF00A6, F},
    {0x03FF00A7, F},
    {0x03FF00A8, F},
    {0x03FF00A9, F},
    {0x03FF00AA, F},
    {0x03FF00C0, F},
    {0x03FF00C1, F},
    {0x03FF00C2, F},
    {0x03FF00C3, F},
    {0x03FF00C4, F},
    {0x03FF00C5, F},
    {0x03FF00C6, F},
    {0x03FF00C7, F},
    {0x03FF00C8, F},
    {0x03FF00C9, F},
    {0x03FF00CA, F},
    // V/F points
    {0x030600F6, P},
    {0x03060043, P},
    {0x03060042, P},
};

std::string Hex(ItemId id) {
    char text[16];
    std::snprintf(text, sizeof(text), "%08X", id);
    return text;
}

class CpuChain : public CpuItemsTest {
  protected:
    // The start-up trace lines only, in order.
    std::vector<std::string> StartupLines() {
        std::vector<std::string> lines;
        for (const auto& line : Lines()) {
            if (line.rfind("to initialize item ", 0) == 0 || line.rfind("register ", 0) == 0)
                lines.push_back(line);
        }
        return lines;
    }

    // Every item built in the order of the table (the arena hands out blocks in request
    // order), each public one traced with its pair and registered unless in `hidden`.
    void ExpectChain(const std::vector<ItemId>& hidden) {
        std::vector<std::string> expected;
        std::vector<ItemId> registered;
        const items::Item* previous = nullptr;
        for (const Row& row : kChain) {
            const items::Item* object = Object(row.id);
            ASSERT_NE(object, nullptr) << Hex(row.id);
            if (previous) {
                EXPECT_GT(object, previous) << Hex(row.id) << " built out of order";
            }
            previous = object;
            if (row.kind == F) {
                items::ItemDescriptor d;
                object->Describe(d);
                EXPECT_EQ(d.id, row.id);
                EXPECT_EQ(d.name, nullptr);
                EXPECT_EQ(d.flags, 0u) << Hex(row.id);
                continue;
            }
            const bool isHidden = std::count(hidden.begin(), hidden.end(), row.id) != 0;
            expected.push_back("to initialize item " + Hex(row.id) + "\r\n");
            expected.push_back((isHidden ? "register internal item " : "register item ") +
                               Hex(row.id) + "\r\n");
            if (!isHidden)
                registered.push_back(row.id);
        }
        EXPECT_EQ(StartupLines(), expected);
        std::vector<ItemId> actual;
        for (const auto& trio : orkex::Registered()) actual.push_back(orkex::Describe(trio).id);
        EXPECT_EQ(actual, registered);
    }
};

TEST_F(CpuChain, DefaultBoardBuildsEveryItemInOrderAndRegistersThePublicOnes) {
    ExpectChain({});
    size_t fields = 0;
    for (const Row& row : kChain) fields += row.kind == F;
    EXPECT_EQ(fields, 70u);
}

TEST_F(CpuChain, ItemsWhoseHardwareIsAbsentAreBuiltButNotRegistered) {
    Build(testing_support::MergedWith(
        testing_support::MergedWith(testing_support::NoGraphicsProfile(),
                                    testing_support::NoRingRatioProfile()),
        testing_support::NoEfficientCoresProfile()));
    // No integrated graphics, no ring ratio, no efficient cores (no L2 rail).
    ExpectChain({0x03010060, 0x030600FD, 0x030D0026, 0x03020061});
    EXPECT_NE(Object(0x03010060)->Flags() & items::ITEM_INTERNAL, 0u);
}

}  // namespace
