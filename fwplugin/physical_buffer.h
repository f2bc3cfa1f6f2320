// A block of physical memory the plug-in shares with firmware: either published by the
// firmware (found through a DSDT name) or allocated by the plug-in, and mapped.
#pragma once

#include <cstdint>

#include "hwax.h"
#include "physical_memory.h"

namespace fwplugin {

struct PhysicalBuffer {
    uint64_t physical = 0;
    uint32_t size = 0;
    hal::PhysicalMapping mapping;
    HwaxHandle allocation = 0;  // set when the plug-in allocated the block
    bool allocated = false;

    volatile uint8_t* Linear() const { return mapping.linear; }
};

// Allocate `size` bytes of physical memory (not yet mapped); false when the driver has none.
bool AllocateBuffer(PhysicalBuffer* buffer, uint32_t size);
// Map a found or allocated buffer for its full size.
bool MapBuffer(PhysicalBuffer* buffer);
// Unmap, and free when allocated; the buffer is empty afterwards.
void ReleaseBuffer(PhysicalBuffer* buffer);

// Byte-wise fill of a mapped range.
void FillMapped(volatile uint8_t* destination, uint8_t value, uint32_t length);

}  // namespace fwplugin
