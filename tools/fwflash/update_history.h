// Every update run on this board, kept in the state folder (fwflash-history.json), oldest
// first. An entry is written before the plug-in is asked to write and rewritten with the
// outcome; one still "running" when a later run reads it was cut short (the state folder is
// held by one run at a time) and shows as "interrupted".
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace tools {

class UpdateHistory {
  public:
    static constexpr const char* kFile = "fwflash-history.json";

    // `stateDir` empty: no history is kept.
    explicit UpdateHistory(std::string stateDir);

    bool Kept() const { return !stateDir_.empty(); }
    // The entries, oldest first, with "running" read as "interrupted".
    const nlohmann::ordered_json& Entries() const { return entries_; }
    // The newest entry when it was interrupted; null otherwise.
    nlohmann::ordered_json LastInterrupted() const;

    // Adds `entry` with result "running" and saves.
    void Begin(nlohmann::ordered_json entry);
    // Sets fields of the entry Begin added (result, counts, ...) and saves.
    void End(const nlohmann::ordered_json& fields);

  private:
    void Save() const;

    std::string stateDir_;
    nlohmann::ordered_json entries_ = nlohmann::ordered_json::array();
    nlohmann::ordered_json stored_ = nlohmann::ordered_json::array();
};

// A field of an entry as text; "-" when it is missing or null.
std::string HistoryField(const nlohmann::ordered_json& entry, const char* key);

}  // namespace tools
