/*
 * Collects the callback trios in one vector created on first use, so Register works even during
 * load-time initialization, and lends hosts that vector's own storage.
 */
#include <vector>

#include "orkex/orkex.h"

namespace {

std::vector<OrkexTrio>& Items() {
    static std::vector<OrkexTrio> items;
    return items;
}

}  // namespace

extern "C" {

int TL_C_CALL Register(OrkexCallback describe, OrkexCallback get, OrkexCallback set) {
    Items().push_back({describe, get, set});
    return 1;
}

const OrkexTrio* TL_C_CALL OrkexRegistered(uint32_t* count) {
    *count = static_cast<uint32_t>(Items().size());
    return Items().data();
}

void TL_C_CALL OrkexClear() {
    Items().clear();
}

}  // extern "C"
