#include "orkex/orkex.h"

namespace orkex {
namespace {

std::vector<Trio>& Items() {
    static std::vector<Trio> items;
    return items;
}

}  // namespace

const std::vector<Trio>& Registered() {
    return Items();
}

void Clear() {
    Items().clear();
}

Descriptor Describe(const Trio& item) {
    Descriptor d{};
    item.describe(&d);
    return d;
}

const Trio* Find(uint32_t id) {
    for (const Trio& trio : Registered()) {
        if (Describe(trio).id == id)
            return &trio;
    }
    return nullptr;
}

Status Get(const Trio& item, Status status) {
    item.get(&status);
    return status;
}

Status Set(const Trio& item, Status status) {
    item.set(&status);
    return status;
}

}  // namespace orkex

extern "C" int TL_C_CALL Register(OrkexCallback describe, OrkexCallback get, OrkexCallback set) {
    orkex::Items().push_back({describe, get, set});
    return 1;
}
