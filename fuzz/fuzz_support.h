// What every fuzz target shares: the simulated board it runs on (made once, the default
// profile), the running firmware image and a signed capsule of it, and the two functions a
// target defines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "board/board.h"

namespace fuzz {

// Defined by each target: the inputs its corpus starts from (taken from the real image and
// records), and one run on `size` bytes of `data`.
std::vector<std::vector<uint8_t>> Seeds();
void Run(const uint8_t* data, size_t size);

board::Board& TheBoard();
// A fresh board in place of the old one (a target whose runs add state, such as variables).
void ResetBoard();
// The board's running flash image (32 MiB) and a capsule of it with "FV_MAIN" rebuilt.
const std::vector<uint8_t>& RunningImage();
const std::vector<uint8_t>& Capsule();

// A copy of `length` bytes at `at` of `bytes`.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t at, size_t length);

}  // namespace fuzz
