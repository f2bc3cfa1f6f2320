#include "arena.h"

namespace items {
namespace {

alignas(kArenaMaxAlignment) uint8_t g_arena[kArenaSize];
uint32_t g_arenaCounter;

constexpr uint32_t kExhausted = UINT32_MAX;

}  // namespace

void* ArenaAllocate(uint32_t size, uint32_t alignment) {
    // A class aligned for a 64-bit member needs 8 even in a 32-bit build (32-bit Windows
    // aligns such members to 8); an alignment the arena cannot give is refused.
    if (alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment > kArenaMaxAlignment)
        return nullptr;
    const uint32_t old = g_arenaCounter;
    const uint64_t start = (static_cast<uint64_t>(old) + alignment - 1) & ~uint64_t{alignment - 1};
    const uint64_t end = start + size;
    // A counter past 32 bits stays exhausted.
    g_arenaCounter = end > kExhausted ? kExhausted : static_cast<uint32_t>(end);
    if (end > kArenaSize)
        return nullptr;
    return g_arena + start;
}

uint32_t ArenaUsed() {
    return g_arenaCounter;
}

}  // namespace items
