// The board's UEFI variable store: variables named by a UTF-16 name and a vendor GUID, each
// with its attributes and bytes. The firmware's SMI services (the variable mailbox, the
// variable service) work on it; tools and tests read and change it directly.
//
// Initial content comes from the profile, by GUID and name, with the bytes given sparsely
// (every byte not listed is 0):
//
//   "variables": { "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9": {
//                    "Setup": { "attributes": 7, "size": "0x1000",
//                               "bytes": { "0x2": 1, "0x10": [1, 2, 3] } } } }
//
// Non-volatile variables (attribute bit 0) persist in the state folder as variables.json,
// written atomically; volatile ones start from the profile in every run.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "board/device.h"
#include "board/guid.h"

namespace board {

struct FirmwareVariable {
    std::u16string name;
    Guid guid;
    uint32_t attributes = 0;
    std::vector<uint8_t> data;
};

// UEFI variable attributes.
inline constexpr uint32_t kVariableNonVolatile = 0x1;
inline constexpr uint32_t kVariableBootService = 0x2;
inline constexpr uint32_t kVariableRuntime = 0x4;

class VariableStore : public Device {
  public:
    static constexpr const char* kStateFile = "variables.json";

    enum class FieldResult {
        Done,
        NoVariable,  // no variable of that name and GUID
        OutOfRange,  // the field does not lie inside the variable, or its width is not 1, 2 or 4
    };

    void Configure(const ProfileNode& section) override;
    void Attach(Board&) override {}
    void LoadState(const std::filesystem::path& dir) override;
    void SaveState(const std::filesystem::path& dir) const override;

    // --- whole variables ---
    const FirmwareVariable* Find(std::u16string_view name, const Guid& guid) const;
    // Create or replace.
    void Set(std::u16string_view name, const Guid& guid, uint32_t attributes,
             std::vector<uint8_t> data);
    bool Delete(std::u16string_view name, const Guid& guid);
    // In creation order.
    const std::vector<FirmwareVariable>& Variables() const { return variables_; }

    // --- fields (little-endian, width 1, 2 or 4) ---
    FieldResult ReadField(std::u16string_view name, const Guid& guid, uint32_t offset,
                          uint32_t size, uint32_t* value) const;
    FieldResult WriteField(std::u16string_view name, const Guid& guid, uint32_t offset,
                           uint32_t size, uint32_t value);

    // Called after every change of a variable (set, delete, a field written, the state
    // file loaded): the firmware keeps the flash side of the store in step.
    void OnChange(std::function<void()> changed) { changed_ = std::move(changed); }

    // The state file's text for the non-volatile variables, and back.
    std::string SerializeNonVolatile() const;
    void LoadNonVolatile(const std::string& text, const std::string& origin);

    // Limits of the store, which the state file is held to as well.
    static constexpr uint64_t kMaxVariableSize = 0x20000;  // the firmware's data limit
    static constexpr size_t kMaxNameLength = 512;          // UTF-16 code units
    static constexpr size_t kMaxVariables = 2000000;

  private:
    FirmwareVariable* FindMutable(std::u16string_view name, const Guid& guid);
    void Reindex();
    void Changed() const {
        if (changed_)
            changed_();
    }

    std::vector<FirmwareVariable> variables_;
    // (GUID, name) -> position in variables_: lookups stay fast with a million variables.
    std::map<std::pair<Guid, std::u16string>, size_t> index_;
    std::function<void()> changed_;
};

}  // namespace board
