// A fresh board per test with one item group built on it and registered with the host.
#pragma once

#include <stdexcept>

#include "acpi.h"
#include "board_fixture.h"
#include "chains.h"
#include "global_lock.h"
#include "orkex/orkex.h"
#include "registered_item.h"
#include "variable_mailbox.h"

namespace testing_support {

class ItemGroupTest : public BoardTest {
  protected:
    // Build `chain` on a board made from the default profile merged with `overlay`.
    void Build(const items::ItemChain& chain, const nlohmann::json& overlay = nullptr) {
        hal::ForgetAcpiDiscovery();
        channels::ForgetMailbox();
        channels::ForgetGlobalLock();
        orkex::Clear();
        Reset(overlay);
        items::RunChain(chain);
        Log().Clear();
    }
    const orkex::Trio& Trio(items::ItemId id) { return testing_support::RegisteredItem(id); }
    orkex::Status Get(items::ItemId id) { return orkex::Get(Trio(id)); }
    orkex::Status Set(items::ItemId id, int32_t value, uint32_t operation = 0) {
        orkex::Status status{};
        status.value = value;
        status.operation = operation;
        return orkex::Set(Trio(id), status);
    }
};

}  // namespace testing_support
