// A fresh board per test with one group's chain run on it, as attach runs it, and the
// registered items reached by id through their callbacks.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "acpi.h"
#include "board_fixture.h"
#include "global_lock.h"
#include "orkex/orkex.h"
#include "registered_item.h"
#include "registration.h"
#include "smbus.h"
#include "variable_mailbox.h"

namespace testing_support {

class ItemChainTest : public BoardTest {
  protected:
    explicit ItemChainTest(const items::ItemChain& chain) : chain_(chain) {}

    void SetUp() override {
        BoardTest::SetUp();
        Attach();
    }

    // A board of `overlay` with the chain run on it (as in a fresh process); the log and the
    // debug lines start after attach.
    void Attach(const nlohmann::json& overlay = nullptr) {
        hal::ForgetAcpiDiscovery();
        channels::ForgetMailbox();
        channels::ForgetSmbusBase();
        channels::ForgetGlobalLock();
        Reset(overlay);
        orkex::Clear();
        items::RunChain(chain_);
        Log().Clear();
        Board().ClearDebugLines();
    }

    const orkex::Trio* Find(items::ItemId id) { return orkex::Find(id); }
    bool IsRegistered(items::ItemId id) { return Find(id) != nullptr; }
    const orkex::Trio& Trio(items::ItemId id) { return testing_support::RegisteredItem(id); }
    orkex::Status Get(items::ItemId id) { return orkex::Get(Trio(id)); }
    orkex::Status Set(items::ItemId id, int32_t value) {
        return orkex::Set(Trio(id), orkex::Status{.value = value});
    }
    // A set or get whose parameter buffer is `buffer`, of `size` bytes as the host gives it.
    template <class T>
    static orkex::Status WithBuffer(std::vector<T>& buffer, uint32_t size) {
        return orkex::Status{
            .bufferSize = size,
            .buffer = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer.data()))};
    }

  private:
    const items::ItemChain& chain_;
};

}  // namespace testing_support
