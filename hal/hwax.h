// The driver-access library `hwax`: the only way the system reaches ports, physical memory,
// model-specific registers and register-loaded software SMIs. Bound at load time by name.
// Results of the operations are never examined except MapPhysToLin and AllocatePhysMemory.
#pragma once

#include <cstdint>

#include "os/abi.h"

#if defined(_WIN32) && defined(HWAX_IMPLEMENTATION)
#define HWAX_IMPORT
#elif defined(_WIN32)
#define HWAX_IMPORT __declspec(dllimport)
#else
#define HWAX_IMPORT __attribute__((visibility("default")))
#endif

// Mapping and allocation handles: pointer-sized, opaque.
using HwaxHandle = uintptr_t;
// Physical addresses cross the library boundary with the width of a pointer: 32 bits in the
// item library and the 32-bit plug-in, 64 bits in the 64-bit plug-in. An address that does
// not fit cannot be passed at all (see FitsHwaxPhysical).
using HwaxPhysical = uintptr_t;

// Whether a physical address can be handed to the driver-access library of this build.
constexpr bool FitsHwaxPhysical(uint64_t physical) {
    return physical <= UINTPTR_MAX;
}

// The 17-byte progress record that the plug-in hands to the flashing tool's callback.
struct HwaxProgressRecord {
    uint8_t bytes[17];
};

extern "C" {

// Read `size` (1 or 4) bytes from `port` into the low bytes of *value.
HWAX_IMPORT bool TL_HWAX_CALL GetPortVal(uint16_t port, uint32_t* value, uint8_t size);
// Write the low `size` bytes of `value` to `port`.
HWAX_IMPORT bool TL_HWAX_CALL SetPortVal(uint16_t port, uint32_t value, uint8_t size);
// Load the processor registers from `registers` (seven 32-bit words), then write the port;
// the software SMI that the write raises reads its arguments from the registers.
HWAX_IMPORT bool TL_HWAX_CALL SetPortValReg(uint16_t port, uint32_t value, uint8_t size,
                                            const uint32_t* registers);

// Map `length` bytes of physical memory; null on failure. *handle receives the mapping handle.
HWAX_IMPORT uint8_t* TL_HWAX_CALL MapPhysToLin(HwaxPhysical physical, uint32_t length,
                                               HwaxHandle* handle);
HWAX_IMPORT bool TL_HWAX_CALL UnmapPhysicalMemory(HwaxHandle handle, uint8_t* linear);

// Allocate a physically contiguous block; returns its physical address, 0 on failure.
HWAX_IMPORT HwaxPhysical TL_HWAX_CALL AllocatePhysMemory(uint32_t length, HwaxHandle* handle);
HWAX_IMPORT bool TL_HWAX_CALL FreePhysMemory(HwaxHandle handle);

HWAX_IMPORT bool TL_HWAX_CALL HWAX_ReadMSR(uint32_t index, uint64_t* value);
HWAX_IMPORT bool TL_HWAX_CALL HWAX_WriteMSR(uint32_t index, const uint64_t* value);

// Invoke the flashing tool's callback with a progress record. The 32-bit interface passes the
// record by value, the 64-bit interface passes its address.
#if UINTPTR_MAX == 0xFFFFFFFFu
HWAX_IMPORT void TL_HWAX_CALL SEG32_CALLBACK(uint32_t callback, HwaxProgressRecord record);
#else
HWAX_IMPORT void TL_HWAX_CALL SEG32_CALLBACK(uint64_t callback, const HwaxProgressRecord* record);
#endif

}  // extern "C"

inline constexpr uint32_t kSmiRegisterCount = 7;
