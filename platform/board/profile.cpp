/*
 * Reads settings from a JSON document by dotted path and remembers each key asked for, so that
 * leftovers can be reported as unknown. Load lays an overlay over the built-in fragments, while
 * Document wraps a given document as it is. Root hands out a node, and its children share one set
 * of used paths with the Profile. Callers read everything they know first and call CheckAllUsed
 * last, since a key not yet asked for counts as unknown. Nodes point into the document without
 * owning it, so a Profile holding it must outlive them.
 */
#include "board/profile.h"

#include <fstream>
#include <functional>
#include <sstream>

#include <fmt/format.h>

namespace board {

using nlohmann::json;

namespace {

std::string Join(const std::string& path, const std::string& key) {
    return path.empty() ? key : path + "." + key;
}

const json& NullJson() {
    static const json kNull;
    return kNull;
}

}  // namespace

// A null pointer (key absent) and a JSON null are both accepted and act as an empty object, so the
// getters return their fallbacks. Any other non-object, such as a number where a section belongs,
// throws here.
ProfileNode::ProfileNode(const json* node, std::string path,
                         std::shared_ptr<std::set<std::string>> used, std::string noun)
    : node_(node), path_(std::move(path)), used_(std::move(used)), noun_(std::move(noun)) {
    if (node_ && !node_->is_null() && !node_->is_object()) {
        throw ProfileError(fmt::format("{} '{}' must be an object", noun_, path_));
    }
}

std::string ProfileNode::Describe(const std::string& key) const {
    return fmt::format("{} '{}'", noun_, Join(path_, key));
}

const json* ProfileNode::Find(const std::string& key) const {
    if (!node_ || !node_->is_object())
        return nullptr;
    auto it = node_->find(key);
    return it == node_->end() ? nullptr : &*it;
}

void ProfileNode::MarkUsed(const std::string& key) const {
    used_->insert(Join(path_, key));
}

bool ProfileNode::Has(const std::string& key) const {
    return Find(key) != nullptr;
}

// Marks the section itself as read, not what is inside it. A missing section still yields a usable
// node, and the path grows from the parent, so key "b" under "a" is recorded as "a.b".
ProfileNode ProfileNode::Child(const std::string& key) const {
    MarkUsed(key);
    return ProfileNode(Find(key), Join(path_, key), used_, noun_);
}

namespace {

uint64_t ParseUnsignedNamed(const json& value, const std::string& noun, const std::string& path,
                            uint64_t max) {
    uint64_t v = 0;
    if (value.is_number_unsigned()) {
        v = value.get<uint64_t>();
    } else if (value.is_number_integer()) {
        if (value.get<int64_t>() < 0) {
            throw ProfileError(fmt::format("{} '{}': {} is negative", noun, path, value.dump()));
        }
        v = value.get<uint64_t>();
    } else if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        size_t used = 0;
        try {
            // Base 0 takes the radix from the prefix: "0x10" gives 16, "010" gives 8 and "10"
            // gives 10. used receives the number of characters consumed, so "12k" yields 2 of 3
            // and is refused below.
            v = std::stoull(text, &used, 0);
        } catch (const std::exception&) {
            used = 0;
        }
        // The empty text needs its own test, since the reset count of 0 equals its size. The minus
        // test is needed because stoull accepts "-1" and wraps it to the largest value.
        if (text.empty() || used != text.size() || text[0] == '-') {
            throw ProfileError(fmt::format("{} '{}': \"{}\" is not a number", noun, path, text));
        }
    } else {
        throw ProfileError(
            fmt::format("{} '{}': expected a number, got {}", noun, path, value.dump()));
    }
    if (v > max) {
        throw ProfileError(
            fmt::format("{} '{}': {} is above the limit 0x{:X}", noun, path, value.dump(), max));
    }
    return v;
}

}  // namespace

uint64_t ProfileNode::ParseUnsigned(const json& value, const std::string& path, uint64_t max) {
    return ParseUnsignedNamed(value, "profile key", path, max);
}

uint64_t ProfileNode::ParseUnsignedAt(const json& value, const std::string& path,
                                      uint64_t max) const {
    return ParseUnsignedNamed(value, noun_, path, max);
}

// The key is marked before the lookup, so asking for an absent key also counts as knowing it. The
// limit applies to a value found in the document; the fallback is returned unchecked.
uint64_t ProfileNode::Unsigned(const std::string& key, uint64_t fallback, uint64_t max) const {
    MarkUsed(key);
    const json* v = Find(key);
    return v ? ParseUnsignedAt(*v, Join(path_, key), max) : fallback;
}

int64_t ProfileNode::Signed(const std::string& key, int64_t fallback) const {
    MarkUsed(key);
    const json* v = Find(key);
    if (!v)
        return fallback;
    if (v->is_number_integer())
        return v->get<int64_t>();
    if (v->is_string()) {
        const std::string& text = v->get_ref<const std::string&>();
        size_t used = 0;
        int64_t out = 0;
        try {
            out = std::stoll(text, &used, 0);
        } catch (const std::exception&) {
            used = 0;
        }
        if (!text.empty() && used == text.size())
            return out;
    }
    throw ProfileError(fmt::format("{}: expected an integer, got {}", Describe(key), v->dump()));
}

bool ProfileNode::Bool(const std::string& key, bool fallback) const {
    MarkUsed(key);
    const json* v = Find(key);
    if (!v)
        return fallback;
    if (!v->is_boolean()) {
        throw ProfileError(
            fmt::format("{}: expected true or false, got {}", Describe(key), v->dump()));
    }
    return v->get<bool>();
}

std::string ProfileNode::String(const std::string& key, const std::string& fallback) const {
    MarkUsed(key);
    const json* v = Find(key);
    if (!v)
        return fallback;
    if (!v->is_string()) {
        throw ProfileError(fmt::format("{}: expected a string, got {}", Describe(key), v->dump()));
    }
    return v->get<std::string>();
}

double ProfileNode::Number(const std::string& key, double fallback) const {
    MarkUsed(key);
    const json* v = Find(key);
    if (!v)
        return fallback;
    if (!v->is_number()) {
        throw ProfileError(fmt::format("{}: expected a number, got {}", Describe(key), v->dump()));
    }
    return v->get<double>();
}

const json& ProfileNode::Raw(const std::string& key) const {
    const json* v = Find(key);
    // Everything below a raw value counts as read.
    MarkUsed(key);
    // The ".*" entry makes CheckAllUsed skip the whole subtree, as the caller can walk it without
    // going through nodes. The returned reference points into the document, or to the shared
    // static null when the key is absent.
    used_->insert(Join(path_, key) + ".*");
    return v ? *v : NullJson();
}

std::vector<std::string> ProfileNode::Keys() const {
    std::vector<std::string> keys;
    if (node_ && node_->is_object()) {
        for (auto it = node_->begin(); it != node_->end(); ++it) keys.push_back(it.key());
    }
    return keys;
}

// ---------------------------------------------------------------------------------------------

Profile Profile::Load(const json& overlay) {
    Profile p;
    json merged = json::object();
    for (const DefaultProfileFragment& fragment : DefaultProfileFragments()) {
        try {
            // Later fragments win over earlier ones. A merge patch joins objects key by key,
            // replaces arrays and scalars whole, and removes a key whose new value is null.
            merged.merge_patch(json::parse(fragment.text));
        } catch (const json::exception& e) {
            throw ProfileError(fmt::format("built-in profile {}: {}", fragment.file, e.what()));
        }
    }
    if (!overlay.is_null()) {
        if (!overlay.is_object())
            throw ProfileError("a board profile must be a JSON object");
        merged.merge_patch(overlay);
    }
    p.json_ = std::make_shared<json>(std::move(merged));
    p.used_ = std::make_shared<std::set<std::string>>();
    return p;
}

Profile Profile::FromFile(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        throw ProfileError(fmt::format("cannot read board profile {}", path));
    std::stringstream text;
    text << in.rdbuf();
    json overlay;
    try {
        overlay = json::parse(text.str());
    } catch (const json::exception& e) {
        throw ProfileError(fmt::format("board profile {}: {}", path, e.what()));
    }
    return Load(overlay);
}

Profile Profile::Document(json doc, std::string noun) {
    Profile p;
    p.json_ = std::make_shared<json>(std::move(doc));
    p.used_ = std::make_shared<std::set<std::string>>();
    p.noun_ = std::move(noun);
    return p;
}

ProfileNode Profile::Root() const {
    return ProfileNode(json_.get(), "", used_, noun_);
}

void Profile::CheckAllUsed() const {
    // Depth-first over object keys: a key is known when a device read it, or when something
    // above it was taken whole.
    std::function<void(const json&, const std::string&)> walk = [&](const json& node,
                                                                    const std::string& path) {
        if (!node.is_object())
            return;
        for (auto it = node.begin(); it != node.end(); ++it) {
            std::string key = Join(path, it.key());
            // Parents are tested before their children, so an unread section is reported by its
            // own name. If only "a" and "a.b" were read, "a.c" throws. Array elements are not
            // visited, so keys of objects inside arrays go unchecked.
            if (!used_->count(key))
                throw ProfileError(fmt::format("unknown {} '{}'", noun_, key));
            if (used_->count(key + ".*"))
                continue;
            walk(*it, key);
        }
    };
    walk(*json_, "");
}

}  // namespace board
