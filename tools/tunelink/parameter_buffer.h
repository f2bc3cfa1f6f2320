// The parameter buffer of the items that exchange a list instead of (or besides) a value:
// the CPU internal voltages answer a sub-item list of seven-word records ended by 0xFFFFFFFF
// and take (sub-item index, value) pairs ended by index 0xFFFFFFFF; "V/F Point Default"
// answers (item id, value) pairs.
//
//   tunelink get "Global Core SVID Voltage" --buffer
//   tunelink set "Global Core SVID Voltage" --pairs 0=949,1=0
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "command.h"
#include "orkex/orkex.h"

namespace tools {

inline constexpr uint32_t kBufferEnd = 0xFFFFFFFF;
// Room offered to an item's get: far more than any item writes.
inline constexpr uint32_t kGetBufferBytes = 512;

// One record of a sub-item list: index, value, flags, default, minimum, step, count.
struct SubItem {
    uint32_t index, value, flags, defaultValue, minimum, step, count;
};
// The records when `words` is a sub-item list (records of seven words with indexes 0, 1, 2 ...
// in order, then the end marker); empty otherwise.
std::vector<SubItem> SubItemList(const std::vector<uint32_t>& words);

// The words an item's get wrote into a buffer it was offered.
struct BufferReply {
    orkex::Status status;
    std::vector<uint32_t> words;
};

// Call get with a buffer of kGetBufferBytes. The words written are those up to the size the
// item reports back, or, when it leaves the size as offered, those it changed from the fill
// pattern.
BufferReply GetWithBuffer(const orkex::Trio& trio);

// "0=949,1=0,2=1" -> {0, 949, 1, 0, 2, 1, 0xFFFFFFFF}. Throws UsageError on a malformed pair.
std::vector<uint32_t> ParsePairs(const std::string& text);

// Call set with the pair list in the buffer (operation as given, value 0).
orkex::Status SetWithPairs(const orkex::Trio& trio, std::vector<uint32_t> words,
                           uint32_t operation);

// The reply as lines of text and as JSON: sub-item records when the words are such a list,
// else (id or index, value) pairs.
std::string BufferText(const std::vector<uint32_t>& words);
nlohmann::ordered_json BufferJson(const std::vector<uint32_t>& words);

// `get ITEM --buffer`: the reply as text (or JSON with --json); the exit code.
int RunGetBuffer(const CommonOptions& common, const ItemView& item);
// `set ITEM --pairs ...`: the pairs sent (after the confirmation a live change asks for); the
// exit code. Prints nothing on success unless --json.
int RunSetPairs(const CommonOptions& common, const ItemView& item, const std::string& pairs,
                uint32_t operation, bool yes);

}  // namespace tools
