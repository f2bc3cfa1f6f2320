#include "catalogue_check.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>

#include "value_backed.h"

namespace testing_support {
namespace {

using namespace items;

// Public items that carry no name: the group headers and this one of group 0x00.
constexpr ItemId kUnnamedPublicItems[] = {0x0006000C};

bool IsGroupHeader(ItemId id) {
    return id == GroupHeaderId(id >> 24);
}

// The id is printed as eight hex digits without a prefix, as in "item 7E060002: ...", so each line
// can be searched for by id.
std::string Problem(ItemId id, const std::string& what) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", id);
    return std::string("item ") + text + ": " + what;
}

// Pads to two digits for group bytes, as in 0x7D; a whole id prints in full and still fits the
// buffer.
std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

}  // namespace

std::vector<std::string> CatalogueTableProblems(std::span<const ItemChain> chains) {
    std::vector<std::string> problems;
    // Kept outside the loop over the chains, so that an id used in two different chains is found
    // too.
    std::map<ItemId, int> seen;
    for (const ItemChain& chain : chains) {
        for (const ItemDef& def : chain) {
            const ItemDescriptor& d = def.descriptor;
            // Comparing with exactly 2 gives one line per repeated id, however many more items
            // share it.
            if (++seen[d.id] == 2)
                problems.push_back(Problem(d.id, "id given to more than one item"));
            // The group is the top byte of the id: 0x7D060003 belongs to group 0x7D. Chains marked
            // kNoGroup may mix groups and skip this check.
            if (chain.Group() != ItemChain::kNoGroup &&
                static_cast<int>(d.id >> 24) != chain.Group()) {
                problems.push_back(Problem(d.id, "group byte " + Hex(d.id >> 24) +
                                                     " in the chain of group " +
                                                     Hex(chain.Group())));
            }
            if (def.construct == nullptr || def.slot == nullptr || def.objectSize == 0)
                problems.push_back(Problem(d.id, "initializer without a constructor or slot"));
            if (def.visibility == Visibility::Public) {
                const bool mayBeUnnamed =
                    IsGroupHeader(d.id) || std::ranges::count(kUnnamedPublicItems, d.id) > 0;
                if (d.name == nullptr && !mayBeUnnamed)
                    problems.push_back(Problem(d.id, "public item without a name"));
                if (!def.describe || !def.get || !def.set)
                    problems.push_back(Problem(d.id, "public item without its callbacks"));
            } else {
                // Comparing the whole descriptor with one that holds only the id catches a value
                // in any other field, without a list of fields to maintain.
                const ItemDescriptor onlyId{.id = d.id};
                if (std::memcmp(&d, &onlyId, sizeof d) != 0)
                    problems.push_back(Problem(d.id, "internal item with descriptor words"));
            }
            // In the table the two counts must be equal. The check of the built object is looser,
            // because a constructor may offer fewer options than its table holds.
            if (d.options != nullptr && d.count != def.optionCount) {
                problems.push_back(Problem(d.id, "count " + std::to_string(d.count) + " but " +
                                                     std::to_string(def.optionCount) +
                                                     " options in its table"));
            }
            if (d.options == nullptr && def.optionCount != 0)
                problems.push_back(Problem(d.id, "option count without an option table"));
        }
    }
    return problems;
}

std::vector<std::string> CatalogueObjectProblems(std::span<const ItemChain> chains) {
    std::vector<std::string> problems;
    for (const ItemChain& chain : chains) {
        for (const ItemDef& def : chain) {
            const ItemId id = def.descriptor.id;
            const Item* object = *def.slot;
            if (object == nullptr) {
                problems.push_back(Problem(id, "no object in its slot"));
                // The remaining checks call the object, so an empty slot ends the work on this
                // item.
                continue;
            }
            ItemDescriptor d;
            object->Describe(d);
            if (d.id != id)
                problems.push_back(Problem(id, "describes itself as " + Hex(d.id)));
            if (d.options != nullptr && (d.count < 0 || d.count > def.optionCount)) {
                problems.push_back(Problem(id, "count " + std::to_string(d.count) +
                                                   " beyond its option table of " +
                                                   std::to_string(def.optionCount)));
            }
            // Only items backed by a firmware variable have a field width to check; for other
            // types the cast gives null.
            if (auto* field = dynamic_cast<const FirmwareVariableItem*>(object)) {
                const uint32_t size = field->Field().size;
                if (size != 1 && size != 2 && size != 4) {
                    problems.push_back(Problem(id, "firmware-variable field of " +
                                                       std::to_string(size) +
                                                       " bytes (1, 2 or 4)"));
                }
            }
        }
    }
    return problems;
}

namespace {

constexpr uint32_t kReserved = 0xA5A5A5A5;
constexpr uint32_t kReserved2 = 0xB6B6B6B6;
constexpr uint32_t kReserved3 = 0xC7C7C7C7;
constexpr uint32_t kBufferBytes = 512;

ItemStatus FreshStatus(int32_t value, uint32_t operation, void* buffer, uint32_t bufferSize) {
    ItemStatus status{};
    // This start value differs from -1, so a -1 found afterwards was put there during the call. An
    // item whose get does nothing ends with -1, because the entry wrapper sets it before handing
    // over.
    status.result = 0x5A5A;
    status.reserved = kReserved;
    status.value = value;
    status.operation = operation;
    status.reserved2 = kReserved2;
    status.reserved3 = kReserved3;
    status.bufferSize = bufferSize;
    status.buffer = buffer;
    return status;
}

// The two checks are independent, so one call can add two lines.
void CheckCall(ItemId id, const std::string& call, const ItemStatus& status,
               std::vector<std::string>& problems) {
    if (status.result == kResultNotHandled)
        problems.push_back(Problem(id, call + " left result -1"));
    if (status.reserved != kReserved || status.reserved2 != kReserved2 ||
        status.reserved3 != kReserved3) {
        problems.push_back(Problem(id, call + " changed a reserved status word"));
    }
}

}  // namespace

std::vector<std::string> CatalogueCallProblems(std::span<const ItemChain> chains) {
    std::vector<std::string> problems;
    for (const ItemChain& chain : chains) {
        for (const ItemDef& def : chain) {
            const ItemId id = def.descriptor.id;
            Item* item = *def.slot;
            // CatalogueObjectProblems already reports an empty slot, so it is only skipped here.
            if (item == nullptr)
                continue;
            ItemDescriptor d;
            item->Describe(d);

            std::array<uint8_t, kBufferBytes> buffer{};
            ItemStatus plain = FreshStatus(0, 0, nullptr, 0);
            ItemGetEntry(item, plain);
            CheckCall(id, "get without a buffer", plain, problems);
            ItemStatus withBuffer = FreshStatus(0, 0, buffer.data(), kBufferBytes);
            ItemGetEntry(item, withBuffer);
            CheckCall(id, "get with a buffer", withBuffer, problems);

            // What the item answered is a value and a buffer it accepts back.
            const uint32_t filled = std::min(withBuffer.bufferSize, kBufferBytes);
            // The four combinations of the two flags, which appear in the messages as operations 0
            // to 3.
            for (uint32_t operation :
                 {0u, kOperationStore, kOperationApply, kOperationStore | kOperationApply}) {
                const std::string op = " (operation " + std::to_string(operation) + ")";
                ItemStatus set = FreshStatus(plain.value, operation, nullptr, 0);
                ItemSetEntry(item, set);
                CheckCall(id, "set without a buffer" + op, set, problems);
                // Each set gets a new copy, so an item that writes into its input cannot change
                // what the next operation receives.
                std::array<uint8_t, kBufferBytes> input = buffer;
                set = FreshStatus(withBuffer.value, operation, input.data(), filled);
                ItemSetEntry(item, set);
                CheckCall(id, "set with a buffer" + op, set, problems);
            }
        }
    }
    return problems;
}

std::vector<std::string> SensorTableProblems(std::span<const SensorRow> rows,
                                             ItemTable sensorItems) {
    std::vector<std::string> problems;
    for (const ItemDef& def : sensorItems) {
        const ItemId id = def.descriptor.id;
        const auto count = std::count_if(rows.begin(), rows.end(),
                                         [id](const SensorRow& row) { return row.id == id; });
        if (count != 1) {
            problems.push_back(Problem(id, std::to_string(count) + " rows in the sensor table"));
            continue;
        }
        const auto row =
            std::find_if(rows.begin(), rows.end(), [id](const SensorRow& r) { return r.id == id; });
        const char* name = def.descriptor.name ? def.descriptor.name : "";
        if (std::strcmp(row->name, name) != 0)
            problems.push_back(
                Problem(id, std::string("row named \"") + row->name + "\", item \"" + name + "\""));
    }
    for (const SensorRow& row : rows) {
        const bool built =
            std::any_of(sensorItems.begin(), sensorItems.end(),
                        [&](const ItemDef& def) { return def.descriptor.id == row.id; });
        if (!built)
            problems.push_back(Problem(row.id, "a sensor row without a sensor item"));
    }
    return problems;
}

}  // namespace testing_support
