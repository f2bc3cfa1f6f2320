#pragma once
// The item the attach registered under an id; a test that names one it did not register stops
// there instead of calling through a null trio.
#include <cstdint>
#include <stdexcept>

#include "orkex/orkex.h"

namespace testing_support {

inline const orkex::Trio& RegisteredItem(uint32_t id) {
    if (const orkex::Trio* trio = orkex::Find(id))
        return *trio;
    throw std::runtime_error("not registered");
}

}  // namespace testing_support
