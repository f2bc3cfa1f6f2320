/*
 * Turns a folder path into an exclusive hold on the board state in it. The constructor checks the
 * folder, opens the lock file inside it, polls for the lock until a deadline and then clears
 * leftovers. A failed check or attempt throws UsageError, so an object that exists holds the lock.
 */
#include "state_folder.h"

#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "board/board.h"
#include "session.h"

namespace tools {
namespace {

constexpr auto kLockPoll = std::chrono::milliseconds(10);

}  // namespace

StateFolderLock::StateFolderLock(const std::string& dir, Mode mode,
                                 std::chrono::milliseconds wait) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (mode == Mode::Create && !fs::exists(dir, ec))
        fs::create_directories(dir, ec);
    // A failed create_directories ends here too, because no folder exists then.
    if (!fs::is_directory(dir, ec))
        throw UsageError(fmt::format("--state {}: not a folder", dir));
    if (mode == Mode::Existing && !board::Board::HoldsState(dir))
        throw UsageError(
            fmt::format("--state {}: holds no board state (boardsim init makes one)", dir));
    const std::string lockPath = (fs::path(dir) / board::Board::kStateLockFile).string();
    std::string error;
    if (!platform::FolderWritable(dir, error) || !lock_.Open(lockPath, error))
        throw UsageError(fmt::format("--state {}: not writable ({})", dir, error));
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto attempt = lock_.TryLock(error);
        if (attempt == platform::FileLock::Attempt::Taken)
            break;
        if (attempt == platform::FileLock::Attempt::Failed)
            throw UsageError(fmt::format("--state {}: cannot lock ({})", dir, error));
        // Checked after an attempt, so a wait of 0 still tries once. With 25 ms, tries fall near
        // 0, 10, 20 and 30 ms, and the last one gives up.
        if (std::chrono::steady_clock::now() >= deadline) {
            throw UsageError(
                fmt::format("--state {}: board state in use (another run held it for {} ms)", dir,
                            wait.count()));
        }
        std::this_thread::sleep_for(kLockPoll);
    }
    // Nobody else holds the folder: a temporary file in it belongs to a run that died.
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        // Before the lock was taken, such a file could still be in use by the run holding the
        // folder.
        if (board::IsTemporaryStateFile(entry.path()))
            fs::remove(entry.path(), ec);
    }
}

}  // namespace tools
