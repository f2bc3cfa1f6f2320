#include "arena.h"

namespace items {
namespace {

// Item objects need pointer alignment at most, and every object size is a multiple of it,
// so consecutive unpadded blocks stay aligned.
alignas(8) uint8_t g_arena[kArenaSize];
uint32_t g_arenaCounter;

}  // namespace

void* ArenaAllocate(uint32_t size) {
    const uint32_t old = g_arenaCounter;
    g_arenaCounter = old + size;
    if (g_arenaCounter < old)
        g_arenaCounter = UINT32_MAX;  // a wrapped counter stays exhausted
    if (g_arenaCounter > kArenaSize)
        return nullptr;
    return g_arena + old;
}

uint32_t ArenaUsed() {
    return g_arenaCounter;
}

}  // namespace items
