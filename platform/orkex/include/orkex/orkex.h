// The host library `orkex`. An item library registers each of its public items with one
// call to Register, handing over three callbacks; the host then enumerates the registered
// items and calls them. The records exchanged are fixed: ten 32-bit words for a descriptor,
// eight for a status.
#pragma once

#include <cstdint>
#include <vector>

#include "os/abi.h"

#if defined(_WIN32)
#define ORKEX_API __declspec(dllexport)
#else
#define ORKEX_API __attribute__((visibility("default")))
#endif

extern "C" {
// Each callback receives a pointer to a writable record and returns nothing.
using OrkexCallback = void(TL_C_CALL*)(void* record);
ORKEX_API int TL_C_CALL Register(OrkexCallback describe, OrkexCallback get, OrkexCallback set);
}

namespace orkex {

// The records as the host sees them: plain 32-bit words. `name`, `options` and `buffer` are
// addresses in the item library's (32-bit) address space.
struct Descriptor {
    uint32_t id = 0;
    uint32_t name = 0;
    uint32_t flags = 0;
    int32_t defaultValue = 0;
    uint32_t minimum = 0;
    int32_t step = 0;
    int32_t count = 0;
    uint32_t options = 0;
    int32_t lower = 0;
    int32_t upper = 0;
};
static_assert(sizeof(Descriptor) == 40);

struct Status {
    int32_t result = 0;
    uint32_t reserved = 0;
    int32_t value = 0;
    uint32_t operation = 0;
    uint32_t reserved2 = 0;
    uint32_t reserved3 = 0;
    uint32_t bufferSize = 0;
    uint32_t buffer = 0;
};
static_assert(sizeof(Status) == 32);

struct Trio {
    OrkexCallback describe;
    OrkexCallback get;
    OrkexCallback set;
};

// Registered items in registration order.
ORKEX_API const std::vector<Trio>& Registered();
// The registered item whose descriptor has this id; null when none has.
ORKEX_API const Trio* Find(uint32_t id);
ORKEX_API void Clear();

ORKEX_API Descriptor Describe(const Trio& item);
// Calls get/set on `status` as given (so the caller controls every word) and returns it.
ORKEX_API Status Get(const Trio& item, Status status = {});
ORKEX_API Status Set(const Trio& item, Status status);

}  // namespace orkex
