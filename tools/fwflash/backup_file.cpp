#include "backup_file.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "atomic_file.h"
#include "flash_layout.h"
#include "session.h"

namespace tools {
namespace {

constexpr char kBackupPrefix[] = "flash-";
constexpr char kBackupSuffix[] = ".bin";

struct UtcTime {
    int year;
    unsigned month, day;
    long long hours, minutes, seconds;
};

UtcTime Now() {
    // The calendar of <chrono> gives UTC the same way on every system (no gmtime_r).
    namespace ch = std::chrono;
    const auto now = ch::floor<ch::seconds>(ch::system_clock::now());
    const auto day = ch::floor<ch::days>(now);
    const ch::year_month_day date(day);
    const ch::hh_mm_ss time(now - day);
    return {static_cast<int>(date.year()),
            static_cast<unsigned>(date.month()),
            static_cast<unsigned>(date.day()),
            time.hours().count(),
            time.minutes().count(),
            static_cast<long long>(time.seconds().count())};
}

bool IsBackup(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    return name.rfind(kBackupPrefix, 0) == 0 && name.size() > sizeof(kBackupSuffix) &&
           name.compare(name.size() - 4, 4, kBackupSuffix) == 0;
}

}  // namespace

const FlashRange kUnreadRanges[2] = {
    {"ME", 0x0, fwplugin::kRecoveryOffset},
    {"FV_MAIN_EXTENDED", fwplugin::kExtensionOffset + fwplugin::kExtensionSize,
     fwplugin::kUpperHalfOffset - fwplugin::kExtensionOffset - fwplugin::kExtensionSize},
};

std::span<const uint8_t> ImagePieceAt(const uint8_t* image, uint64_t offset) {
    static const std::vector<uint8_t> erased(0x10000, 0xFF);
    uint64_t end = kFlashSize;
    for (const FlashRange& range : kUnreadRanges) {
        if (offset >= range.offset && offset < range.offset + range.size) {
            const auto n = std::min<uint64_t>(erased.size(), range.offset + range.size - offset);
            return {erased.data(), static_cast<size_t>(n)};
        }
        if (range.offset > offset)
            end = std::min<uint64_t>(end, range.offset);
    }
    return {image + offset, static_cast<size_t>(end - offset)};
}

std::string UtcNow() {
    const UtcTime t = Now();
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", t.year, t.month, t.day, t.hours,
                       t.minutes, t.seconds);
}

std::string NewBackupPath(const std::string& folder, const std::string& version) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::create_directories(folder, error);
    if (error || !fs::is_directory(folder))
        throw UsageError(fmt::format("cannot make the backup folder {}", folder));
    const UtcTime t = Now();
    const std::string stem = fmt::format("{}{}-{:04}{:02}{:02}-{:02}{:02}{:02}", kBackupPrefix,
                                         version.empty() ? "unknown" : version, t.year, t.month,
                                         t.day, t.hours, t.minutes, t.seconds);
    for (int n = 0;; ++n) {
        const fs::path candidate =
            fs::path(folder) /
            (n == 0 ? stem + kBackupSuffix : fmt::format("{}-{}{}", stem, n, kBackupSuffix));
        if (!fs::exists(candidate))
            return candidate.string();
    }
}

void WriteBackup(const std::string& path, const FlashImage& image,
                 nlohmann::ordered_json metadata) {
    nlohmann::ordered_json unread = nlohmann::ordered_json::array();
    for (const FlashRange& range : kUnreadRanges)
        unread.push_back({{"name", range.name}, {"offset", range.offset}, {"size", range.size}});
    metadata["size"] = image.size();
    metadata["not_read"] = unread;
    metadata["note"] =
        "the host cannot read the ranges of not_read: they hold 0xFF here, not the chip's bytes";
    WriteFileAtomically(path, image.size(), [&image](uint64_t offset) {
        return ImagePieceAt(image.data(), offset);
    });
    WriteFileAtomically(path + ".json", metadata.dump(2) + "\n");
}

void RotateBackups(const std::string& folder, unsigned keep) {
    namespace fs = std::filesystem;
    std::error_code error;
    std::vector<std::pair<fs::file_time_type, fs::path>> backups;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        if (entry.is_regular_file(error) && IsBackup(entry.path()))
            backups.emplace_back(entry.last_write_time(error), entry.path());
    }
    std::sort(backups.begin(), backups.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second > b.second;
    });
    for (size_t i = keep; i < backups.size(); ++i) {
        fs::remove(backups[i].second, error);
        fs::remove(backups[i].second.string() + ".json", error);
    }
}

}  // namespace tools
