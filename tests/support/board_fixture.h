// A fresh simulated board per test, installed as the board of the process.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "board/board.h"

namespace testing_support {

class BoardTest : public ::testing::Test {
  protected:
    void SetUp() override { Reset(); }

    // Replace the board with one built from the default profile merged with `overlay`.
    board::Board& Reset(const nlohmann::json& overlay = nullptr);

    board::Board& Board() { return *board_; }
    board::AccessLog& Log() { return board_->Log(); }

  private:
    board::Board* board_ = nullptr;
};

// A profile overlay whose mappings of [base, base + size) fail.
nlohmann::json MapFailureProfile(uint64_t base, uint64_t size);

}  // namespace testing_support
