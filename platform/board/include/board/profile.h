// Board profile: a JSON document that sets the initial state of every device. The built-in
// default profile describes this board in a healthy state; a user profile is merged over it
// (RFC 7386 merge patch), so a profile names only what it changes.
//
// Devices read their section through ProfileNode, which remembers which keys were read. After
// every device has been configured, any key nobody read is refused, and a value of the wrong
// type or out of range is refused, each with a message that names the full key path.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace board {

class ProfileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class ProfileNode {
  public:
    // `noun` starts every message about a key: "profile key" for a board profile, the file's
    // name for a state file ("volatile.json key").
    ProfileNode(const nlohmann::json* node, std::string path,
                std::shared_ptr<std::set<std::string>> used, std::string noun = "profile key");

    const std::string& Path() const { return path_; }
    // "<noun> '<path>.<key>'", for messages about a key of this section.
    std::string Describe(const std::string& key) const;
    bool Has(const std::string& key) const;

    // Section `key`; an absent section reads as empty (every value takes its default).
    ProfileNode Child(const std::string& key) const;

    // Scalars. Integers may be JSON numbers or strings in C notation ("0x1F", "42").
    uint64_t Unsigned(const std::string& key, uint64_t fallback, uint64_t max = UINT64_MAX) const;
    int64_t Signed(const std::string& key, int64_t fallback) const;
    bool Bool(const std::string& key, bool fallback) const;
    std::string String(const std::string& key, const std::string& fallback) const;
    double Number(const std::string& key, double fallback) const;

    // The whole value at `key` (marked read with everything below it); null when absent.
    const nlohmann::json& Raw(const std::string& key) const;

    // Keys of an object section whose keys are data (MSR indexes, PCI addresses ...).
    std::vector<std::string> Keys() const;

    // Parse a scalar that sits somewhere inside a Raw() value.
    static uint64_t ParseUnsigned(const nlohmann::json& value, const std::string& path,
                                  uint64_t max = UINT64_MAX);
    // The same for a value of this section's document (the message starts with its noun).
    uint64_t ParseUnsignedAt(const nlohmann::json& value, const std::string& path,
                             uint64_t max = UINT64_MAX) const;

  private:
    const nlohmann::json* Find(const std::string& key) const;
    void MarkUsed(const std::string& key) const;

    const nlohmann::json* node_;
    std::string path_;
    std::shared_ptr<std::set<std::string>> used_;
    std::string noun_;
};

class Profile {
  public:
    // The default profile merged with `overlay` (may be null).
    static Profile Load(const nlohmann::json& overlay);
    static Profile FromFile(const std::string& path);
    static Profile Default() { return Load(nlohmann::json()); }
    // A document read with the same checks as a profile but nothing merged under it (a state
    // file); messages name keys as "<noun> '<path>'".
    static Profile Document(nlohmann::json doc, std::string noun);

    ProfileNode Root() const;
    const nlohmann::json& Json() const { return *json_; }

    // Throws ProfileError naming the first key that no device read.
    void CheckAllUsed() const;

  private:
    std::shared_ptr<nlohmann::json> json_;
    std::shared_ptr<std::set<std::string>> used_;
    std::string noun_ = "profile key";
};

// The built-in default profile: the fragments of default_profile/, merged in this order.
struct DefaultProfileFragment {
    const char* file;
    const char* text;
};
std::span<const DefaultProfileFragment> DefaultProfileFragments();

}  // namespace board
