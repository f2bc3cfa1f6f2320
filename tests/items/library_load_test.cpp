// libtunelink32.so loaded the way a host loads it: dlopen delivers the attach notification.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include "board/board.h"
#include "orkex/orkex.h"

namespace {

using EntryFn = int (*)(void*, uint32_t, void*);
using MainFn = void (*)(uint32_t, uint32_t, uint32_t, uint32_t);

class LoadedLibrary : public ::testing::Test {
  protected:
    // The list must be empty before dlopen, which shows that the registrations seen later came
    // from loading. The board goes in first because attach already works on it. The library is
    // loaded once and stays loaded for all tests of the suite.
    static void SetUpTestSuite() {
        board::Board::Install(board::Board::MakeDefault());
        ASSERT_EQ(orkex::Registered().size(), 0u);
        handle_ = dlopen(TUNELINK_LIBRARY, RTLD_NOW);
        ASSERT_NE(handle_, nullptr) << dlerror();
    }
    board::Board& Board() { return board::Board::Current(); }
    void* Symbol(const char* name) { return dlsym(handle_, name); }

    static inline void* handle_ = nullptr;
};

TEST_F(LoadedLibrary, AttachRegistersGroup00WithItsTraces) {
    const auto& items = orkex::Registered();
    // Group 0x00 has six items and other groups may follow, so checking entries 0 and 5 pins its
    // first and last place.
    ASSERT_GE(items.size(), 6u);
    EXPECT_EQ(orkex::Describe(items[0]).id, 0x000600A0u);
    EXPECT_EQ(orkex::Describe(items[5]).id, 0x0006000Cu);
    const auto& lines = Board().DebugLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "to initialize item 000600A0\r\n");
    EXPECT_EQ(lines[1], "register item 000600A0\r\n");
}

TEST_F(LoadedLibrary, EntryWithOtherReasonsCreatesNothing) {
    auto entry = reinterpret_cast<EntryFn>(Symbol("LibraryEntry"));
    ASSERT_NE(entry, nullptr);
    const size_t registered = orkex::Registered().size();
    const size_t lines = Board().DebugLines().size();
    const size_t accesses = Board().Log().Entries().size();
    // Reason 1 is left out of the list. Each of the others, up to 0xFFFFFFFF, must return 1 and
    // leave registrations, debug lines and board accesses at the counts taken above.
    for (uint32_t reason : {0u, 2u, 3u, 0xFFFFFFFFu}) EXPECT_EQ(entry(nullptr, reason, nullptr), 1);
    EXPECT_EQ(orkex::Registered().size(), registered);
    EXPECT_EQ(Board().DebugLines().size(), lines);
    EXPECT_EQ(Board().Log().Entries().size(), accesses);
}

TEST_F(LoadedLibrary, MainExportsReturnAndChangeNothing) {
    const size_t accesses = Board().Log().Entries().size();
    const size_t registered = orkex::Registered().size();
    // The exports are looked up by name and called with arbitrary arguments; the counts taken
    // before show that they neither touch the board nor register items.
    for (const char* name : {"main", "mainA", "mainW"}) {
        auto fn = reinterpret_cast<MainFn>(Symbol(name));
        ASSERT_NE(fn, nullptr) << name;
        fn(1, 2, 3, 4);
    }
    EXPECT_EQ(Board().Log().Entries().size(), accesses);
    EXPECT_EQ(orkex::Registered().size(), registered);
}

}  // namespace
