// The item arena: one static 4 MiB region from which every item object is carved during
// attach, in request order, never returned.
#pragma once

#include <cstdint>

namespace items {

inline constexpr uint32_t kArenaSize = 0x400000;

// Largest alignment a block can be given.
inline constexpr uint32_t kArenaMaxAlignment = 16;

// A block of `size` bytes starting at a multiple of `alignment` (a power of two up to
// kArenaMaxAlignment; item objects pass their class's alignof), or null once the arena is
// exhausted (the counter stays advanced, so every later request fails as well). Blocks follow
// each other with no padding but what the alignment needs.
void* ArenaAllocate(uint32_t size, uint32_t alignment = 1);

// Bytes handed out so far (may exceed kArenaSize after a failed request).
uint32_t ArenaUsed();

}  // namespace items
