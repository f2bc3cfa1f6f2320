// Every registered item's describe, get and set, as the host calls them through orkex, with a
// parameter buffer of any size or none. The item library is 32-bit only, so this target is
// too. The input (little-endian):
//
//   [0..1] item (index into the registered items)   [2] call: describe, get or set
//   [3] buffer: kNull, kExact or kSized             [4..7] size word
//   [8..11] value                                   [12..15] operation
//   [16..] the buffer's bytes
//
// kNull passes no buffer with the size word as its size (any size, 0 and 0xFFFFFFFF
// included); kExact a buffer of exactly the remaining input; kSized a buffer of SizedBytes()
// of the size word (a word below 64 KiB is the size itself) holding the remaining input, zeros
// after it. Items walk a list buffer entry by entry with a trace line each, so sizes are
// spread over the powers of two up to 64 KiB rather than over all 32-bit values. A buffer is
// allocated with exactly its size, so AddressSanitizer stops any read or write past it. A get or
// set always ends with a result: the item's, or the entry wrapper's -1 with its invalid-status
// line; no call touches the reserved status words.
//
// The items are built once on the default board. Sets change the board, so the board and
// the items are made afresh every kRunsPerBoard runs while the item arena (never returned)
// has room for another build.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "acpi.h"
#include "arena.h"
#include "byte_order/little_endian.h"
#include "chains.h"
#include "fuzz_support.h"
#include "global_lock.h"
#include "orkex/orkex.h"
#include "variable_mailbox.h"

namespace {

constexpr size_t kHeaderSize = 16;
enum Call : uint8_t { kDescribe, kGet, kSet, kCallCount };
enum BufferKind : uint8_t { kNull, kExact, kSized, kBufferKindCount };
constexpr uint32_t kSeedBuffer = 512;
constexpr unsigned kRunsPerBoard = 4096;

constexpr int32_t kHostPreset = 0x5A5A;  // what the host leaves in `result` before a call
constexpr uint32_t kReserved = 0xA5A5A5A5;
constexpr uint32_t kReserved2 = 0xB6B6B6B6;
constexpr uint32_t kReserved3 = 0xC7C7C7C7;

// The low 16 bits shifted right by the next 4: small sizes for most words, any size below
// 64 KiB for some.
uint32_t SizedBytes(uint32_t word) {
    return (word & 0xFFFF) >> ((word >> 16) & 0xF);
}

uint32_t g_buildSize = 0;  // arena bytes one build of the items takes

void BuildItems() {
    hal::ForgetAcpiDiscovery();
    channels::ForgetMailbox();
    channels::ForgetGlobalLock();
    orkex::Clear();
    fuzz::ResetBoard();
    const uint32_t before = items::ArenaUsed();
    items::InitializeItems();
    g_buildSize = items::ArenaUsed() - before;
    fuzz::TheBoard().Log().Clear();
    fuzz::TheBoard().ClearDebugLines();
}

// The registered items; the view lasts until the next build.
std::span<const orkex::Trio> Items() {
    static const bool built = (BuildItems(), true);
    (void)built;
    return orkex::Registered();
}

orkex::Status FreshStatus(int32_t value, uint32_t operation, uint8_t* buffer, uint32_t size) {
    orkex::Status status{};
    status.result = kHostPreset;
    status.reserved = kReserved;
    status.value = value;
    status.operation = operation;
    status.reserved2 = kReserved2;
    status.reserved3 = kReserved3;
    status.bufferSize = size;
    status.buffer = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer));
    return status;
}

// A failed check names the item and the call before it stops the run.
void Fail(uint32_t id, const char* call, const char* what) {
    std::fprintf(stderr, "item %08X: %s %s\n", id, call, what);
    __builtin_trap();
}

// The entry wrapper presets result -1 and the item sets it; an item that may not answer (a
// lock not taken, a selection out of range) leaves the -1, and then the wrapper must have
// sent the invalid-status line naming it.
void CheckStatus(uint32_t id, const char* call, const orkex::Status& status) {
    if (status.result == kHostPreset)
        Fail(id, call, "did not run the entry wrapper");
    if (status.result == -1) {
        char text[64];
        std::snprintf(text, sizeof text, "item %08X %sItem function return invalid status", id,
                      std::strcmp(call, "get") == 0 ? "Get" : "Set");
        const auto& lines = fuzz::TheBoard().DebugLines();
        if (std::none_of(lines.begin(), lines.end(),
                         [&](const std::string& line) { return line.starts_with(text); }))
            Fail(id, call, "left result -1 without the invalid-status line");
    }
    if (status.reserved != kReserved || status.reserved2 != kReserved2 ||
        status.reserved3 != kReserved3)
        Fail(id, call, "wrote a reserved status word");
}

std::vector<uint8_t> Input(uint16_t item, Call call, BufferKind kind, uint32_t size, int32_t value,
                           uint32_t operation, const uint8_t* bytes, size_t length) {
    std::vector<uint8_t> input(kHeaderSize, 0);
    input[0] = static_cast<uint8_t>(item);
    input[1] = static_cast<uint8_t>(item >> 8);
    input[2] = call;
    input[3] = kind;
    le::Put32(input, 4, size);
    le::Put32(input, 8, static_cast<uint32_t>(value));
    le::Put32(input, 12, operation);
    input.insert(input.end(), bytes, bytes + length);
    return input;
}

}  // namespace

std::vector<std::vector<uint8_t>> fuzz::Seeds() {
    // Per item: a get without a buffer and with one, a set of what the get answered, and sets
    // of the int32 limits.
    std::vector<std::vector<uint8_t>> seeds;
    const auto items = Items();
    for (size_t i = 0; i < items.size(); ++i) {
        const auto index = static_cast<uint16_t>(i);
        seeds.push_back(Input(index, kGet, kNull, 0, 0, 0, nullptr, 0));
        std::vector<uint8_t> buffer(kSeedBuffer, 0);
        orkex::Status got = orkex::Get(items[i], FreshStatus(0, 0, buffer.data(), kSeedBuffer));
        const uint32_t filled = std::min(got.bufferSize, kSeedBuffer);
        seeds.push_back(Input(index, kGet, kSized, kSeedBuffer, 0, 0, nullptr, 0));
        seeds.push_back(Input(index, kSet, kExact, 0, got.value, items::kOperationStore,
                              buffer.data(), filled));
        for (int32_t limit : {INT32_MIN, INT32_MAX}) {
            seeds.push_back(Input(index, kSet, kNull, 0, limit,
                                  items::kOperationStore | items::kOperationApply, nullptr, 0));
        }
    }
    return seeds;
}

void fuzz::Run(const uint8_t* data, size_t size) {
    static unsigned runs = 0;
    if (++runs % kRunsPerBoard == 0 && items::ArenaUsed() + g_buildSize <= items::kArenaSize)
        BuildItems();
    const auto items = Items();
    if (size < kHeaderSize || items.empty())
        return;
    const orkex::Trio& item = items[le::Get16(data) % items.size()];
    const auto call = static_cast<Call>(data[2] % kCallCount);
    const auto kind = static_cast<BufferKind>(data[3] % kBufferKindCount);
    const uint32_t sizeWord = le::Get32(data + 4);
    const auto value = static_cast<int32_t>(le::Get32(data + 8));
    const uint32_t operation = le::Get32(data + 12);
    const uint8_t* bytes = data + kHeaderSize;
    const size_t length = size - kHeaderSize;

    if (call == kDescribe) {
        const uint32_t id = orkex::Describe(item).id;
        if (orkex::Describe(item).id != id)
            Fail(id, "describe", "changed its id");
        return;
    }
    // A real buffer is allocated with exactly its size, 0 bytes included (a pointer with
    // nothing behind it).
    uint32_t bufferSize = sizeWord;
    std::unique_ptr<uint8_t[]> buffer;
    if (kind != kNull) {
        bufferSize = kind == kExact ? static_cast<uint32_t>(length) : SizedBytes(sizeWord);
        buffer.reset(new uint8_t[bufferSize]());
        std::memcpy(buffer.get(), bytes, std::min<size_t>(length, bufferSize));
    }
    uint8_t* pointer = buffer.get();
    const orkex::Status status = FreshStatus(value, operation, pointer, bufferSize);
    const uint32_t id = orkex::Describe(item).id;
    fuzz::TheBoard().ClearDebugLines();
    if (call == kGet)
        CheckStatus(id, "get", orkex::Get(item, status));
    else
        CheckStatus(id, "set", orkex::Set(item, status));
    // What the run allocated is freed in the run (libFuzzer reruns an input that leaves more
    // allocations than it freed).
    fuzz::TheBoard().ClearDebugLines();
}
