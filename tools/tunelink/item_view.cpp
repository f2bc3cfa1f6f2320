#include "item_view.h"

#include <fmt/format.h>

#include "session.h"

namespace tools {
namespace {

// The pointer borrows the memory at that address, with no copy and no null check. Callers test the
// address for 0 first, because building a std::string from a null pointer is undefined.
const char* AddressToText(uint32_t address) {
    return reinterpret_cast<const char*>(static_cast<uintptr_t>(address));
}

// Folds A-Z only, so the result does not depend on the locale and the bytes of non-ASCII
// characters must match exactly.
bool SameIgnoringCase(const std::string& a, const std::string& b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// What the user may have meant when nothing matched: an id written in decimal, or a display
// name in other letter case (names match exactly).
std::string NoMatchHint(const std::string& key, const std::vector<ItemView>& items) {
    // The empty test is needed because find_first_not_of also returns npos for an empty key. For
    // 0x00060001 typed as 393217, FindItem has compared the digits with names, hence the hint
    // about the notation.
    if (!key.empty() && key.find_first_not_of("0123456789") == std::string::npos)
        return "; an id is written in hexadecimal with 0x (0x00060001)";
    for (const auto& item : items) {
        if (item.descriptor.name && SameIgnoringCase(item.Name(), key))
            return fmt::format("; did you mean \"{}\"?", item.Name());
    }
    return {};
}

}  // namespace

// Descriptors hold addresses as 32-bit words that are cast straight to pointers here, which works
// only where a pointer has that size.
static_assert(sizeof(void*) == 4, "tunelink hosts the 32-bit item library");

// An item without a name gives an empty string, so code that must tell the two apart tests
// descriptor.name itself.
std::string ItemView::Name() const {
    return descriptor.name ? std::string(AddressToText(descriptor.name)) : std::string();
}

// Each name keeps its table position as index, so gaps do not shift the numbering: a table {A, 0,
// B} with count 3 gives (0, A) and (2, B).
std::vector<std::pair<int32_t, std::string>> ItemView::Options() const {
    std::vector<std::pair<int32_t, std::string>> out;
    if (!descriptor.options)
        return out;
    const auto* table =
        reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(descriptor.options));
    for (int32_t i = 0; i < descriptor.count; ++i) {
        if (table[i])
            out.emplace_back(i, AddressToText(table[i]));
    }
    return out;
}

ValueSpace ItemView::Space() const {
    const ItemKind kind = Kind();
    ValueSpace space;
    space.quantity = kind.quantity;
    space.form = kind.form;
    space.exponent = kind.exponent == kExponentFromScale
                         ? static_cast<int8_t>(descriptor.minimum >> 24)
                         : kind.exponent;
    space.minimum = MinimumOf(descriptor.minimum);
    space.step = descriptor.step;
    space.count = descriptor.count;
    space.fieldBytes = FieldBytesOf(descriptor.id);
    if (descriptor.options) {
        const auto* table =
            reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(descriptor.options));
        for (int32_t i = 0; i < descriptor.count; ++i) {
            space.options.push_back(table[i] ? std::optional<std::string>(AddressToText(table[i]))
                                             : std::nullopt);
        }
    }
    return space;
}

std::vector<ItemView> RegisteredItems() {
    std::vector<ItemView> out;
    for (const auto& trio : orkex::Registered()) out.push_back({trio, orkex::Describe(trio)});
    return out;
}

ItemView FindItem(const std::string& key) {
    std::vector<ItemView> items = RegisteredItems();
    std::vector<ItemView> matches;
    // Only a 0x prefix with at least one character after it selects the search by id; any other
    // key, plain digits included, is compared with names.
    bool numeric = key.size() > 2 && key[0] == '0' && (key[1] == 'x' || key[1] == 'X');
    if (numeric) {
        auto id = static_cast<uint32_t>(ParseInteger(key, "item id"));
        for (const auto& item : items) {
            if (item.descriptor.id == id)
                matches.push_back(item);
        }
    } else {
        for (const auto& item : items) {
            if (item.descriptor.name && item.Name() == key)
                matches.push_back(item);
        }
    }
    if (matches.empty())
        throw UsageError(fmt::format("no item \"{}\"{}", key, NoMatchHint(key, items)));
    // Display names may repeat, so the error lists the id of each match instead of silently taking
    // the first.
    if (matches.size() > 1) {
        std::string ids;
        for (const auto& m : matches) ids += fmt::format(" 0x{:08X}", m.descriptor.id);
        throw UsageError(fmt::format("\"{}\" names several items:{}; give the id", key, ids));
    }
    return matches.front();
}

std::string RangeText(const ItemView& item) {
    const auto& d = item.descriptor;
    const ValueSpace space = item.Space();
    const bool hasUnit = space.quantity != Quantity::None;
    // Options, or a range in the item's unit.
    if (hasUnit || d.options) {
        if (std::string allowed = AllowedText(space); !allowed.empty())
            return allowed;
    } else if (d.count > 0 && d.step != 0) {
        // Without a unit the physical values are shown as the descriptor gives them.
        const int32_t low = MinimumOf(d.minimum);
        return fmt::format("{}..{} step {}", low, low + (d.count - 1) * d.step, d.step);
    }
    if (d.lower == 0 && d.upper == 0)
        return {};
    if (hasUnit && space.form == ValueForm::Reading)
        return fmt::format("{} to {}", PhysicalText(space, d.lower), PhysicalText(space, d.upper));
    return fmt::format("{}..{}", d.lower, d.upper);
}

// Options come first, then a physical quantity, then a stepped number. An option value without a
// name is printed as the bare number.
std::string ValueText(const ItemView& item, int32_t value) {
    const auto& d = item.descriptor;
    if (d.options) {
        for (const auto& [index, name] : item.Options()) {
            if (index == value)
                return fmt::format("{} ({})", value, name);
        }
        return fmt::format("{}", value);
    }
    const ValueSpace space = item.Space();
    if (std::string physical = PhysicalText(space, value); !physical.empty()) {
        // A reading already is the quantity, so the text stands alone; in other forms the value is
        // an index, which is shown too because a set takes it.
        if (space.form == ValueForm::Reading)
            return physical;
        return fmt::format("{} (index {})", physical, value);
    }
    // With minimum 800 and step 5, value 3 prints as "3 (= 815)". A count of 2 or less, or a step
    // of 0, leaves just the number.
    if (d.count > 2 && d.step != 0) {
        return fmt::format("{} (= {})", value, MinimumOf(d.minimum) + value * d.step);
    }
    return fmt::format("{}", value);
}

// front() needs UnitsOf to hold at least one unit for every quantity other than None.
std::string UnitText(const ItemView& item) {
    const Quantity quantity = item.Kind().quantity;
    return quantity == Quantity::None ? std::string() : UnitsOf(quantity).front();
}

nlohmann::ordered_json DescriptorJson(const ItemView& item) {
    const auto& d = item.descriptor;
    nlohmann::ordered_json j;
    j["id"] = fmt::format("0x{:08X}", d.id);
    j["name"] = d.name ? nlohmann::ordered_json(item.Name()) : nlohmann::ordered_json(nullptr);
    j["flags"] = fmt::format("0x{:08X}", d.flags);
    j["default_value"] = d.defaultValue;
    j["minimum"] = fmt::format("0x{:08X}", d.minimum);
    j["step"] = d.step;
    j["count"] = d.count;
    if (d.options) {
        nlohmann::ordered_json options = nlohmann::ordered_json::array();
        const auto* table = reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(d.options));
        for (int32_t i = 0; i < d.count; ++i) {
            options.push_back(table[i] ? nlohmann::ordered_json(AddressToText(table[i]))
                                       : nlohmann::ordered_json(nullptr));
        }
        j["options"] = options;
    } else {
        j["options"] = nullptr;
    }
    j["lower"] = d.lower;
    j["upper"] = d.upper;
    const std::string unit = UnitText(item);
    j["unit"] = unit.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(unit);
    const char* effect = EffectText(item.Kind().effect);
    j["effect"] = *effect ? nlohmann::ordered_json(effect) : nlohmann::ordered_json(nullptr);
    const std::string allowed = RangeText(item);
    j["allowed"] =
        allowed.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(allowed);
    return j;
}

nlohmann::ordered_json StatusJson(const ItemView& item, const orkex::Status& status) {
    // A value word the item did not answer holds nothing it read.
    const bool answered = status.result == 1 || status.result == 0x21;
    nlohmann::ordered_json j = {{"result", status.result}, {"value", nullptr}, {"text", nullptr}};
    if (answered) {
        j["value"] = status.value;
        j["text"] = ValueText(item, status.value);
    }
    return j;
}

// The caller supplies the status, so building the document does not itself call the item's get.
nlohmann::ordered_json ItemJson(const ItemView& item, const orkex::Status& status) {
    nlohmann::ordered_json j = DescriptorJson(item);
    j["get"] = StatusJson(item, status);
    return j;
}

}  // namespace tools
