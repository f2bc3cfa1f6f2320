#include "update_history.h"

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "atomic_file.h"
#include "session.h"

namespace tools {

std::string HistoryField(const nlohmann::ordered_json& entry, const char* key) {
    const auto it = entry.find(key);
    if (it == entry.end() || it->is_null())
        return "-";
    return it->is_string() ? it->get<std::string>() : it->dump();
}

UpdateHistory::UpdateHistory(std::string stateDir) : stateDir_(std::move(stateDir)) {
    if (stateDir_.empty())
        return;
    const std::filesystem::path file = std::filesystem::path(stateDir_) / kFile;
    std::ifstream in(file);
    if (!in)
        return;
    try {
        stored_ = nlohmann::ordered_json::parse(in);
    } catch (const std::exception& e) {
        throw UsageError(fmt::format("{}: not an update history ({})", file.string(), e.what()));
    }
    if (!stored_.is_array())
        throw UsageError(fmt::format("{}: not an update history (no list)", file.string()));
    entries_ = stored_;
    for (auto& entry : entries_) {
        if (entry.value("result", "") == "running")
            entry["result"] = "interrupted";
    }
}

nlohmann::ordered_json UpdateHistory::LastInterrupted() const {
    if (entries_.empty() || entries_.back().value("result", "") != "interrupted")
        return nullptr;
    return entries_.back();
}

void UpdateHistory::Begin(nlohmann::ordered_json entry) {
    if (!Kept())
        return;
    entry["result"] = "running";
    stored_.push_back(entry);
    entries_.push_back(entry);
    Save();
}

void UpdateHistory::End(const nlohmann::ordered_json& fields) {
    if (!Kept() || stored_.empty())
        return;
    stored_.back().update(fields);
    entries_.back() = stored_.back();
    Save();
}

void UpdateHistory::Save() const {
    WriteFileAtomically((std::filesystem::path(stateDir_) / kFile).string(),
                        stored_.dump(2) + "\n");
}

}  // namespace tools
