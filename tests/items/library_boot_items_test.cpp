// libtunelink32.so loaded as a host loads it, serving "Fast Boot" from the board's variables.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include "board/board.h"
#include "board/variable_store.h"
#include "orkex/orkex.h"

namespace {

// The board goes in before dlopen because the items are built and registered while the library
// loads. Byte 2 of "Setup" is 1, the value both gets must return.
TEST(LoadedLibraryBootItems, TwoGetsOfFastBootMakeOneMailboxSmi) {
    board::Board::Install(board::Board::FromJson(
        {{"variables",
          {{"EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9", {{"Setup", {{"bytes", {{"2", 1}}}}}}}}}}));
    board::Board& board = board::Board::Current();
    ASSERT_NE(dlopen(TUNELINK_LIBRARY, RTLD_NOW), nullptr) << dlerror();

    const orkex::Trio* fastBoot = nullptr;
    for (const auto& trio : orkex::Registered()) {
        if (orkex::Describe(trio).id == 0x10080003)
            fastBoot = &trio;
    }
    ASSERT_NE(fastBoot, nullptr);
    // Accesses made during loading are dropped, so the single SMI counted below has to serve both
    // gets, one of them being answered without another.
    board.Log().Clear();
    for (int i = 0; i < 2; ++i) {
        orkex::Status status = orkex::Get(*fastBoot);
        EXPECT_EQ(status.result, 1);
        EXPECT_EQ(status.value, 1);
    }
    EXPECT_EQ(board.Log().Count(board::AccessKind::Smi), 1u);
    EXPECT_EQ(board.Log().Count(board::AccessKind::Smi, 0xB2), 1u);
}

}  // namespace
