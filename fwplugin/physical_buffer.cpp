/*
 * Manages the life of a physical block: allocate or find, map, use, release.
 */
#include "physical_buffer.h"

namespace fwplugin {

bool AllocateBuffer(PhysicalBuffer* buffer, uint32_t size) {
    HwaxHandle handle = 0;
    const uint64_t physical = AllocatePhysMemory(size, &handle);
    if (physical == 0)
        return false;
    buffer->physical = physical;
    buffer->size = size;
    buffer->allocation = handle;
    buffer->allocated = true;
    return true;
}

bool MapBuffer(PhysicalBuffer* buffer) {
    // Address 0 marks an empty buffer. When mapping fails, an allocated block stays held until
    // ReleaseBuffer.
    if (buffer->physical == 0)
        return false;
    buffer->mapping = hal::MapPhysical(buffer->physical, buffer->size);
    return static_cast<bool>(buffer->mapping);
}

void ReleaseBuffer(PhysicalBuffer* buffer) {
    // Unmapped before the memory is freed; the reset below clears the allocated mark, so a second
    // release frees nothing.
    hal::UnmapPhysical(buffer->mapping);
    if (buffer->allocated)
        FreePhysMemory(buffer->allocation);
    *buffer = PhysicalBuffer{};
}

void FillMapped(volatile uint8_t* destination, uint8_t value, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i) hal::Store8(destination + i, value);
}

}  // namespace fwplugin
