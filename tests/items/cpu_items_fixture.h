// Group 0x03 built on a fresh simulated board per test, as attach builds it: the items are
// reached through the trios they registered (or, for those left internal, their slots).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "board/oc_mailbox.h"
#include "board/variable_store.h"
#include "board_fixture.h"
#include "chains.h"
#include "item.h"
#include "orkex/orkex.h"

namespace testing_support {

class CpuItemsTest : public BoardTest {
  protected:
    void SetUp() override { Build(); }

    // A board from the default profile and `overlay`, with group 0x03 built on it.
    void Build(const nlohmann::json& overlay = nullptr);

    std::optional<orkex::Trio> FindRegistered(items::ItemId id) const;
    const orkex::Trio& Trio(items::ItemId id) const;
    items::Item* Object(items::ItemId id) const;
    orkex::Descriptor Describe(items::ItemId id) const { return orkex::Describe(Trio(id)); }

    orkex::Status Get(items::ItemId id) const { return orkex::Get(Trio(id)); }
    orkex::Status Set(items::ItemId id, int32_t value, uint32_t operation) const;
    // Get and set through the parameter buffer.
    orkex::Status GetBuffer(items::ItemId id, std::vector<uint32_t>& buffer,
                            uint32_t bufferSize) const;
    orkex::Status SetBuffer(items::ItemId id, std::vector<uint32_t>& buffer,
                            uint32_t bufferSize) const;

    board::OcMailbox& Mailbox() { return *Board().Find<board::OcMailbox>(); }
    uint8_t SettingsByte(uint32_t offset);
    uint64_t Msr(uint32_t index) { return Board().Msrs().Read(index); }

    // MSR 0x150 writes since the log was cleared: (command word, data).
    struct MailboxWrite {
        uint32_t commandWord;
        uint32_t data;
    };
    std::vector<MailboxWrite> MailboxWrites();
    std::vector<uint8_t> MailboxCommands();
    // Debug lines since the board was built or the lines were cleared.
    std::vector<std::string> Lines() { return Board().DebugLines(); }
    bool Traced(const std::string& line);
};

// Profile overlays for the processors the items meet.
nlohmann::json Msrs(std::initializer_list<std::pair<const char*, const char*>> values);
nlohmann::json MergedWith(nlohmann::json a, const nlohmann::json& b);
// The mailbox knob that forces `status` for a command ("0x10") or a command on one domain
// ("0x10.1"), as knobs of the section and as a whole profile.
nlohmann::json StatusKnobs(const char* command, int status);
nlohmann::json ForcedStatus(const char* command, int status);
// Overclocking bins limited (MSR 0x194 bits 19:17 = 0), flex ratio 0.
nlohmann::json LimitedBinsProfile();
// Turbo disabled (MSR 0x1A0 bit 38).
nlohmann::json TurboOffProfile();
// No efficient cores: AP data count 0 and an empty MSR 0x650.
nlohmann::json NoEfficientCoresProfile();
// No integrated graphics device at 0:2.0.
nlohmann::json NoGraphicsProfile();
// The cache domain reports its ratio unsupported.
nlohmann::json NoRingRatioProfile();

}  // namespace testing_support
