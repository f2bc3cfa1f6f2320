#include "physical_memory.h"

#include <cstring>

namespace hal {
namespace {

// Map the page holding [physical, physical + width), run `access` on the linear address of
// `physical`, unmap. The receiver is touched only when the mapping succeeded.
template <class Access>
uint32_t WithPage(uint32_t physical, Access&& access) {
    const uint32_t page = physical & ~(kPageSize - 1);
    const uint32_t offset = physical & (kPageSize - 1);
    PhysicalMapping mapping = MapPhysical(page, kPageSize);
    if (!mapping)
        return kMapFailed;
    access(mapping.linear + offset);
    UnmapPhysical(mapping);
    return kSuccess;
}

}  // namespace

PhysicalMapping MapPhysical(uint64_t physical, uint32_t length) {
    PhysicalMapping mapping;
    // An address beyond this build's reach is not truncated into another one.
    if (!FitsHwaxPhysical(physical))
        return mapping;
    mapping.linear = MapPhysToLin(static_cast<HwaxPhysical>(physical), length, &mapping.handle);
    return mapping;
}

void UnmapPhysical(PhysicalMapping& mapping) {
    if (mapping.linear != nullptr) {
        UnmapPhysicalMemory(mapping.handle, const_cast<uint8_t*>(mapping.linear));
    }
    mapping = PhysicalMapping{};
}

uint32_t ReadPhysicalByte(uint32_t physical, uint8_t* value) {
    return WithPage(physical, [&](volatile uint8_t* p) { *value = Load8(p); });
}

uint32_t ReadPhysicalWord(uint32_t physical, uint16_t* value) {
    return WithPage(physical, [&](volatile uint8_t* p) { *value = Load16(p); });
}

uint32_t ReadPhysicalDword(uint32_t physical, uint32_t* value) {
    return WithPage(physical, [&](volatile uint8_t* p) { *value = Load32(p); });
}

uint32_t WritePhysicalByte(uint32_t physical, uint8_t value) {
    return WithPage(physical, [&](volatile uint8_t* p) { Store8(p, value); });
}

namespace {

// Mapped memory (firmware records, transfer buffers, the flash window) is copied a machine
// word per access where both sides are word aligned, as they are for page-aligned buffers;
// what is left over byte by byte. Every access to the mapping stays volatile.
using Word = uintptr_t;

bool WordAligned(const volatile void* a, const void* b) {
    return (reinterpret_cast<uintptr_t>(a) | reinterpret_cast<uintptr_t>(b)) % sizeof(Word) == 0;
}

}  // namespace

void CopyFromMapped(void* destination, const volatile uint8_t* source, uint32_t length) {
    auto* out = static_cast<uint8_t*>(destination);
    uint32_t i = 0;
    if (WordAligned(source, out)) {
        for (; i + sizeof(Word) <= length; i += sizeof(Word)) {
            const Word word = LoadAs<Word>(source + i);
            std::memcpy(out + i, &word, sizeof word);
        }
    }
    for (; i < length; ++i) out[i] = source[i];
}

void CopyToMapped(volatile uint8_t* destination, const void* source, uint32_t length) {
    const auto* in = static_cast<const uint8_t*>(source);
    uint32_t i = 0;
    if (WordAligned(destination, in)) {
        for (; i + sizeof(Word) <= length; i += sizeof(Word)) {
            Word word;
            std::memcpy(&word, in + i, sizeof word);
            StoreAs(destination + i, word);
        }
    }
    for (; i < length; ++i) destination[i] = in[i];
}

}  // namespace hal
