#include "backup_file.h"

#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "command.h"

namespace tools {

std::string BackupPath(const CommonOptions& options, const std::string& explicitPath) {
    namespace fs = std::filesystem;
    if (!explicitPath.empty())
        return explicitPath;
    const std::string state = options.session.StateFolder();
    if (state.empty())
        return {};
    const fs::path folder = fs::path(state) / "backups";
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        throw UsageError(fmt::format("cannot make the backup folder {}", folder.string()));
    // The calendar of <chrono> gives UTC the same way on every system (no gmtime_r).
    namespace ch = std::chrono;
    const auto now = ch::floor<ch::seconds>(ch::system_clock::now());
    const auto day = ch::floor<ch::days>(now);
    const ch::year_month_day date(day);
    const ch::hh_mm_ss time(now - day);
    const std::string stamp =
        fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", static_cast<int>(date.year()),
                    static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                    time.hours().count(), time.minutes().count(), time.seconds().count());
    for (int n = 0;; ++n) {
        const fs::path candidate = folder / (n == 0 ? fmt::format("flash-{}.bin", stamp)
                                                    : fmt::format("flash-{}-{}.bin", stamp, n));
        if (!fs::exists(candidate))
            return candidate.string();
    }
}

}  // namespace tools
