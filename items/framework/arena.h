// The item arena: one static 4 MiB region from which every item object is carved during
// attach, in request order, never returned.
#pragma once

#include <cstdint>

namespace items {

inline constexpr uint32_t kArenaSize = 0x400000;

// A block of `size` bytes, or null once the arena is exhausted (the counter stays advanced,
// so every later request fails as well).
void* ArenaAllocate(uint32_t size);

// Bytes handed out so far (may exceed kArenaSize after a failed request).
uint32_t ArenaUsed();

}  // namespace items
