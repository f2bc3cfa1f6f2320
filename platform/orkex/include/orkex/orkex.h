// The host library `orkex`. An item library registers each of its public items with one
// call to Register, handing over three callbacks; the host then enumerates the registered
// items and calls them. The records exchanged are fixed: ten 32-bit words for a descriptor,
// eight for a status.
//
// Everything that crosses the library's boundary is plain C: a Windows host may be built with
// another compiler or C++ runtime than orkex.dll, so the two share no C++ objects (vector,
// string, exception). The C++ API below is inline in this header and runs in the host's own
// module on top of the C exports.
#pragma once

#include <cstdint>
#include <span>

#include "os/abi.h"

extern "C" {
// Each callback receives a pointer to a writable record and returns nothing.
using OrkexCallback = void(TL_C_CALL*)(void* record);

struct OrkexTrio {
    OrkexCallback describe;
    OrkexCallback get;
    OrkexCallback set;
};

// What an item library calls, once per public item.
TL_EXPORTED int TL_C_CALL Register(OrkexCallback describe, OrkexCallback get, OrkexCallback set);

// What a host calls: the registered trios in registration order (`*count` of them), valid
// until the next Register or OrkexClear; and forgetting every registration.
TL_EXPORTED const OrkexTrio* TL_C_CALL OrkexRegistered(uint32_t* count);
TL_EXPORTED void TL_C_CALL OrkexClear();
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

using Trio = OrkexTrio;

// Registered items in registration order; the view ends at the next Register or Clear.
inline std::span<const Trio> Registered() {
    uint32_t count = 0;
    const Trio* items = OrkexRegistered(&count);
    return {items, count};
}

inline void Clear() {
    OrkexClear();
}

inline Descriptor Describe(const Trio& item) {
    Descriptor d{};
    item.describe(&d);
    return d;
}

// The registered item whose descriptor has this id; null when none has.
inline const Trio* Find(uint32_t id) {
    for (const Trio& trio : Registered()) {
        if (Describe(trio).id == id)
            return &trio;
    }
    return nullptr;
}

// Calls get/set on `status` as given (so the caller controls every word) and returns it.
inline Status Get(const Trio& item, Status status = {}) {
    item.get(&status);
    return status;
}

inline Status Set(const Trio& item, Status status) {
    item.set(&status);
    return status;
}

}  // namespace orkex
