// The host library `orkex`. An item library registers each of its public items with one
// call to Register, handing over three callbacks; the host then enumerates the registered
// items and calls them. The records exchanged are fixed: ten 32-bit words for a descriptor,
// eight for a status.
#pragma once

#include <cstdint>
#include <vector>

#if defined(_WIN32)
#define ORKEX_API __declspec(dllexport)
#else
#define ORKEX_API __attribute__((visibility("default")))
#endif

extern "C" {
// Each callback receives a pointer to a writable record and returns nothing.
using OrkexCallback = void (*)(void* record);
ORKEX_API int Register(OrkexCallback describe, OrkexCallback get, OrkexCallback set);
}

namespace orkex {

// The records as the host sees them: plain 32-bit words. `name`, `options` and `buffer` are
// addresses in the item library's (32-bit) address space.
struct Descriptor {
    uint32_t id;
    uint32_t name;
    uint32_t flags;
    int32_t defaultValue;
    uint32_t minimum;
    int32_t step;
    int32_t count;
    uint32_t options;
    int32_t lower;
    int32_t upper;
};
static_assert(sizeof(Descriptor) == 40);

struct Status {
    int32_t result;
    uint32_t reserved;
    int32_t value;
    uint32_t operation;
    uint32_t reserved2;
    uint32_t reserved3;
    uint32_t bufferSize;
    uint32_t buffer;
};
static_assert(sizeof(Status) == 32);

struct Trio {
    OrkexCallback describe;
    OrkexCallback get;
    OrkexCallback set;
};

// Registered items in registration order.
ORKEX_API const std::vector<Trio>& Registered();
ORKEX_API void Clear();

ORKEX_API Descriptor Describe(const Trio& item);
// Calls get/set on `status` as given (so the caller controls every word) and returns it.
ORKEX_API Status Get(const Trio& item, Status status = {});
ORKEX_API Status Set(const Trio& item, Status status);

}  // namespace orkex
