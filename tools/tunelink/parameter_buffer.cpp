/*
 * Exchanges lists of 32-bit words with an item through the buffer fields of orkex::Status. For a
 * read, RunGetBuffer has GetWithBuffer offer a pre-filled buffer and trim it to the words written,
 * then prints them with BufferText or BufferJson. For a write, RunSetPairs parses the text into
 * words, asks for confirmation where the change is live, and hands the words to SetWithPairs.
 * IsSubItemList decides whether words are read as seven-word records, and SubItems must run after
 * that test only.
 */
#include "parameter_buffer.h"

#include <cstring>

#include <fmt/format.h>

#include "item_kinds.h"
#include "session.h"

namespace tools {
namespace {

// Words of the offered buffer start as this, so that an item that leaves the size alone
// still shows what it wrote.
constexpr uint32_t kFill = 0xA5A5A5A5;

// One sub-item record: index, value, flags, default, minimum, step, count.
constexpr size_t kRecordWords = 7;

int32_t Signed(uint32_t word) {
    return static_cast<int32_t>(word);
}

// Sign-extends the low 24 bits and drops the top byte: 0x01FFFFFE shifts left to 0xFFFFFE00 and
// back to -2.
int32_t MinimumOfWord(uint32_t word) {
    return static_cast<int32_t>(word << 8) >> 8;
}

// Records of seven words and one end marker, with indexes 0, 1, 2 ... in order.
bool IsSubItemList(const std::vector<uint32_t>& words) {
    // Accepts 7n + 1 words with n at least 1, so 15 words are two records and the marker, while a
    // lone end marker is no list.
    if (words.size() < kRecordWords + 1 || words.size() % kRecordWords != 1 ||
        words.back() != kBufferEnd)
        return false;
    for (size_t r = 0; r + 1 < words.size(); r += kRecordWords) {
        // Size and marker alone are not enough: seven pairs and their marker also make 15 words.
        // The index test tells them apart, as word 7 must be 1.
        if (words[r] != r / kRecordWords)
            return false;
    }
    return true;
}

std::vector<SubItem> SubItems(const std::vector<uint32_t>& words) {
    std::vector<SubItem> items;
    // The bound stops before the end marker. It reads seven words per step unchecked, so the size
    // must already have passed IsSubItemList.
    for (size_t r = 0; r + 1 < words.size(); r += kRecordWords) {
        items.push_back({words[r], words[r + 1], words[r + 2], words[r + 3], words[r + 4],
                         words[r + 5], words[r + 6]});
    }
    return items;
}

uint32_t ParsePairWord(const std::string& text, const std::string& what) {
    const long long value = ParseInteger(text, what);
    // Takes signed and unsigned spellings alike: -1 and 4294967295 both become 0xFFFFFFFF.
    if (value < INT32_MIN || value > UINT32_MAX)
        throw UsageError(fmt::format("{} \"{}\" does not fit in 32 bits", what, text));
    return static_cast<uint32_t>(value);
}

}  // namespace

std::vector<SubItem> SubItemList(const std::vector<uint32_t>& words) {
    return IsSubItemList(words) ? SubItems(words) : std::vector<SubItem>{};
}

BufferReply GetWithBuffer(const orkex::Trio& trio) {
    std::vector<uint32_t> buffer(kGetBufferBytes / 4, kFill);
    orkex::Status status{};
    status.bufferSize = kGetBufferBytes;
    // The field carries the address in 32 bits, which holds a whole pointer in a 32-bit process.
    status.buffer = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer.data()));
    status = orkex::Get(trio, status);

    BufferReply reply{status, {}};
    size_t words = 0;
    // The size is in bytes: 60 reported means 15 words. A size equal to or above the offer falls
    // to the scan, which stays inside the buffer and ends at the first word that equals the fill.
    if (status.bufferSize < kGetBufferBytes) {
        words = status.bufferSize / 4;
    } else {
        while (words < buffer.size() && buffer[words] != kFill) ++words;
    }
    reply.words.assign(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(words));
    return reply;
}

std::vector<uint32_t> ParsePairs(const std::string& text) {
    std::vector<uint32_t> words;
    size_t start = 0;
    // With <= a trailing comma still gives one more, empty pair, which is refused for lack of an
    // equals sign. Empty text is refused the same way.
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string pair =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t equals = pair.find('=');
        if (equals == std::string::npos) {
            throw UsageError(fmt::format(
                "--pairs \"{}\": expected INDEX=VALUE pairs separated by commas", text));
        }
        const uint32_t index = ParsePairWord(pair.substr(0, equals), "sub-item index");
        // Typing -1 as the index lands here too. Let through, it would end the list early for the
        // reader of the buffer.
        if (index == kBufferEnd)
            throw UsageError("sub-item index 0xFFFFFFFF is the list's end marker");
        words.push_back(index);
        words.push_back(ParsePairWord(pair.substr(equals + 1), "sub-item value"));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    words.push_back(kBufferEnd);
    return words;
}

orkex::Status SetWithPairs(const orkex::Trio& trio, std::vector<uint32_t> words,
                           uint32_t operation) {
    orkex::Status status{};
    status.operation = operation;
    // Bytes, with the end marker counted: "0=949,1=0" is 5 words, so 20. The by-value parameter
    // keeps the words alive until Set returns.
    status.bufferSize = static_cast<uint32_t>(words.size() * sizeof(uint32_t));
    status.buffer = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(words.data()));
    return orkex::Set(trio, status);
}

std::string BufferText(const std::vector<uint32_t>& words) {
    std::string text;
    if (IsSubItemList(words)) {
        for (const SubItem& s : SubItems(words)) {
            // The value counts steps above the minimum: minimum 250, step 5 and value 10 give 300.
            const int32_t physical = MinimumOfWord(s.minimum) + Signed(s.value) * Signed(s.step);
            text += fmt::format(
                "sub-item {}: value {} (= {}; default {}, minimum {}, step {}, count {})\n",
                s.index, Signed(s.value), physical, Signed(s.defaultValue),
                MinimumOfWord(s.minimum), Signed(s.step), Signed(s.count));
        }
        return text;
    }
    for (size_t i = 0; i + 1 < words.size(); i += 2)
        text += fmt::format("0x{:08X} = {}\n", words[i], Signed(words[i + 1]));
    // An odd word count leaves one word without a partner, such as the end marker of a pair list;
    // it gets a line of its own.
    if (words.size() % 2)
        text += fmt::format("0x{:08X}\n", words.back());
    return text;
}

// Returns an object in both cases, so that RunGetBuffer can merge it into its document. Words that
// are no sub-item list stay one flat list of unsigned numbers, end marker included.
nlohmann::ordered_json BufferJson(const std::vector<uint32_t>& words) {
    nlohmann::ordered_json doc;
    if (IsSubItemList(words)) {
        doc = nlohmann::ordered_json::array();
        for (const SubItem& s : SubItems(words)) {
            doc.push_back({{"index", s.index},
                           {"value", Signed(s.value)},
                           {"flags", fmt::format("0x{:08X}", s.flags)},
                           {"default", Signed(s.defaultValue)},
                           {"minimum", MinimumOfWord(s.minimum)},
                           {"step", Signed(s.step)},
                           {"count", Signed(s.count)}});
        }
        return {{"sub_items", doc}};
    }
    doc = nlohmann::ordered_json::array();
    for (uint32_t w : words) doc.push_back(w);
    return {{"words", doc}};
}

int RunGetBuffer(const CommonOptions& common, const ItemView& item) {
    const BufferReply reply = GetWithBuffer(item.trio);
    if (!Succeeded(reply.status.result))
        return Refused(item, "get", reply.status.result);
    if (common.json) {
        nlohmann::ordered_json doc;
        doc["id"] = fmt::format("0x{:08X}", item.descriptor.id);
        doc["name"] = item.Name();
        doc["result"] = reply.status.result;
        doc.update(BufferJson(reply.words));
        PrintJson(doc);
    } else {
        fmt::print("{}", BufferText(reply.words));
    }
    return kExitOk;
}

int RunSetPairs(const CommonOptions& common, const ItemView& item, const std::string& pairs,
                uint32_t operation, bool yes) {
    // Parsed before the question, so a malformed list throws before the user is asked or the item
    // is touched.
    std::vector<uint32_t> words = ParsePairs(pairs);
    if (ChangesHardwareNow(item.Kind().effect, operation)) {
        const std::string question = fmt::format(
            "Change \"{}\" on the running hardware with the sub-items {}?", item.Name(), pairs);
        if (!ConfirmLiveChange(question, yes)) {
            fmt::print(stderr, "tunelink: set cancelled\n");
            return kExitRefused;
        }
    }
    const orkex::Status status = SetWithPairs(item.trio, std::move(words), operation);
    // Printed for a failed set as well, with its result code; the exit code is settled afterwards.
    if (common.json) {
        PrintJson({{"id", fmt::format("0x{:08X}", item.descriptor.id)},
                   {"name", item.Name()},
                   {"result", status.result},
                   {"operation", operation}});
    }
    return Succeeded(status.result) ? kExitOk : Refused(item, "set", status.result);
}

}  // namespace tools
