#include "cpu_items_fixture.h"

#include <stdexcept>

#include "acpi.h"
#include "cpu/core_ratios.h"
#include "cpu/graphics_ratio.h"
#include "cpu/vf_points.h"
#include "variable_mailbox.h"

namespace testing_support {

using nlohmann::json;

// The cached state and the registry are dropped before the chain runs, or items would start with
// answers from the previous board. Debug lines are cleared before the chain, which keeps its
// start-up trace for tests; the access log is cleared after it, so tests count their own accesses
// only.
void CpuItemsTest::Build(const json& overlay) {
    // A braced list of one pair can make an array instead of an object: catch it here.
    ASSERT_TRUE(overlay.is_null() || overlay.is_object()) << overlay.dump();
    Reset(overlay);
    hal::ForgetAcpiDiscovery();
    channels::ForgetMailbox();
    orkex::Clear();
    items::ForgetPendingRatios();
    items::ForgetVfPointCount();
    items::ForgetIntegratedGraphicsFlag();
    Board().ClearDebugLines();
    items::RunChain(items::kGroup03Chain);
    Log().Clear();
}

std::optional<orkex::Trio> CpuItemsTest::FindRegistered(items::ItemId id) const {
    if (const orkex::Trio* trio = orkex::Find(id))
        return *trio;
    return std::nullopt;
}

const orkex::Trio& CpuItemsTest::Trio(items::ItemId id) const {
    if (const orkex::Trio* trio = orkex::Find(id))
        return *trio;
    throw std::runtime_error("item not registered");
}

// Goes through the chain's slots instead of the registry, so it also finds items left internal.
items::Item* CpuItemsTest::Object(items::ItemId id) const {
    for (const items::ItemDef& def : items::kGroup03Chain) {
        if (def.descriptor.id == id)
            return *def.slot;
    }
    return nullptr;
}

orkex::Status CpuItemsTest::Set(items::ItemId id, int32_t value, uint32_t operation) const {
    orkex::Status status{};
    status.value = value;
    status.operation = operation;
    return orkex::Set(Trio(id), status);
}

namespace {

// The status holds the address in 32 bits, so pointers must fit in that width. The size is passed
// apart from the vector, and an empty vector gives address 0.
orkex::Status WithBuffer(std::vector<uint32_t>& buffer, uint32_t bufferSize) {
    orkex::Status status{};
    status.bufferSize = bufferSize;
    status.buffer =
        buffer.empty() ? 0 : static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer.data()));
    return status;
}

}  // namespace

orkex::Status CpuItemsTest::GetBuffer(items::ItemId id, std::vector<uint32_t>& buffer,
                                      uint32_t bufferSize) const {
    return orkex::Get(Trio(id), WithBuffer(buffer, bufferSize));
}

orkex::Status CpuItemsTest::SetBuffer(items::ItemId id, std::vector<uint32_t>& buffer,
                                      uint32_t bufferSize) const {
    return orkex::Set(Trio(id), WithBuffer(buffer, bufferSize));
}

uint8_t CpuItemsTest::SettingsByte(uint32_t offset) {
    auto* store = Board().Find<board::VariableStore>();
    return store
        ->Find(u"VARSTORE_OCMR_SETTINGS_NAME",
               board::Guid::Parse("A3A3B874-7636-4182-BA1E-F52C584494E3"))
        ->data.at(offset);
}

std::vector<CpuItemsTest::MailboxWrite> CpuItemsTest::MailboxWrites() {
    std::vector<MailboxWrite> writes;
    for (const auto& a : Log().Filter({board::AccessKind::MsrWrite})) {
        if (a.address == board::OcMailbox::MSR_OC_MAILBOX) {
            writes.push_back({static_cast<uint32_t>(a.value >> 32) & 0x7FFFFFFF,
                              static_cast<uint32_t>(a.value)});
        }
    }
    return writes;
}

std::vector<uint8_t> CpuItemsTest::MailboxCommands() {
    std::vector<uint8_t> commands;
    for (const auto& w : MailboxWrites()) commands.push_back(static_cast<uint8_t>(w.commandWord));
    return commands;
}

bool CpuItemsTest::Traced(const std::string& line) {
    for (const auto& l : Board().DebugLines()) {
        if (l == line)
            return true;
    }
    return false;
}

json Msrs(std::initializer_list<std::pair<const char*, const char*>> values) {
    json msr = json::object();
    for (const auto& [index, value] : values) msr[index] = value;
    return json::object({{"cpu", json::object({{"msr", msr}})}});
}

// Keys of b win, and a null in b deletes the key from a. An overlay that relies on a null, such as
// NoGraphicsProfile, must therefore come in as a, or its null is lost before it reaches the board.
json MergedWith(json a, const json& b) {
    a.merge_patch(b);
    return a;
}

json StatusKnobs(const char* command, int status) {
    return json::object({{"status", json::object({{command, status}})}});
}

json ForcedStatus(const char* command, int status) {
    return json::object({{"oc_mailbox", StatusKnobs(command, status)}});
}

json LimitedBinsProfile() {
    return Msrs({{"0x194", "0x0"}});
}

json TurboOffProfile() {
    return Msrs({{"0x1A0", "0x4000850089"}});
}

json NoEfficientCoresProfile() {
    json p = Msrs({{"0x650", "0x0"}});
    p["variables"]["A3A3B874-7636-4182-BA1E-F52C584494E3"]["VARSTORE_OCMR_SETTINGS_AP_DATA_NAME"]
     ["bytes"]["0x1"] = 0;
    return p;
}

json NoGraphicsProfile() {
    return json::object({{"pci", json::object({{"0:2.0", nullptr}})}});
}

json NoRingRatioProfile() {
    return json::object(
        {{"oc_mailbox",
          json::object(
              {{"domains", json::object({{"2", json::object({{"ratio_supported", false}})}})}})}});
}

}  // namespace testing_support
