// Physical memory through one-page mappings of the driver-access library. Every access maps
// the 4 KiB page that holds it, reads or writes it with a volatile access of its width, and
// unmaps the page. An access must lie within one page; all callers use naturally aligned
// addresses.
#pragma once

#include <cstdint>

#include "hwax.h"

namespace hal {

// Primitive results.
inline constexpr uint32_t kSuccess = 0;
inline constexpr uint32_t kMapFailed = 0x80000002;

inline constexpr uint32_t kPageSize = 0x1000;

// A mapping is the pair the driver library gives; both halves release it.
struct PhysicalMapping {
    HwaxHandle handle = 0;
    volatile uint8_t* linear = nullptr;
    explicit operator bool() const { return linear != nullptr; }
};

PhysicalMapping MapPhysical(uint64_t physical, uint32_t length);
void UnmapPhysical(PhysicalMapping& mapping);

uint32_t ReadPhysicalByte(uint32_t physical, uint8_t* value);
uint32_t ReadPhysicalWord(uint32_t physical, uint16_t* value);
uint32_t ReadPhysicalDword(uint32_t physical, uint32_t* value);
uint32_t WritePhysicalByte(uint32_t physical, uint8_t value);

// Volatile little-endian accessors for mapped device memory and firmware records: the
// compiler may neither merge, reorder nor drop them, and each is one access of its width.
// Firmware records and AML are not always naturally aligned (a DSDT integer sits one byte
// after its prefix), so the accessors take any address; x86 performs unaligned accesses.
namespace detail {
template <class T>
using Unaligned [[gnu::aligned(1)]] = volatile T;
}  // namespace detail

template <class T>
inline T LoadAs(const volatile uint8_t* p) {
    return *reinterpret_cast<const detail::Unaligned<T>*>(p);
}
template <class T>
inline void StoreAs(volatile uint8_t* p, T v) {
    *reinterpret_cast<detail::Unaligned<T>*>(p) = v;
}

inline uint8_t Load8(const volatile uint8_t* p) { return *p; }
inline uint16_t Load16(const volatile uint8_t* p) { return LoadAs<uint16_t>(p); }
inline uint32_t Load32(const volatile uint8_t* p) { return LoadAs<uint32_t>(p); }
inline uint64_t Load64(const volatile uint8_t* p) { return LoadAs<uint64_t>(p); }
inline void Store8(volatile uint8_t* p, uint8_t v) { *p = v; }
inline void Store16(volatile uint8_t* p, uint16_t v) { StoreAs(p, v); }
inline void Store32(volatile uint8_t* p, uint32_t v) { StoreAs(p, v); }
inline void Store64(volatile uint8_t* p, uint64_t v) { StoreAs(p, v); }

// Byte-wise copies between mapped memory and ordinary buffers, one volatile access a byte.
void CopyFromMapped(void* destination, const volatile uint8_t* source, uint32_t length);
void CopyToMapped(volatile uint8_t* destination, const void* source, uint32_t length);

}  // namespace hal
