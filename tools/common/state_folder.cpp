#include "state_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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
    if (!fs::is_directory(dir, ec))
        throw UsageError(fmt::format("--state {}: not a folder", dir));
    if (mode == Mode::Existing && !board::Board::HoldsState(dir))
        throw UsageError(
            fmt::format("--state {}: holds no board state (boardsim init makes one)", dir));
    const std::string lockPath = (fs::path(dir) / board::Board::kStateLockFile).string();
    if (::access(dir.c_str(), W_OK) != 0 ||
        (fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) < 0) {
        throw UsageError(fmt::format("--state {}: not writable ({})", dir, std::strerror(errno)));
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            const int err = errno;
            ::close(fd_);
            throw UsageError(fmt::format("--state {}: cannot lock ({})", dir, std::strerror(err)));
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(fd_);
            throw UsageError(
                fmt::format("--state {}: board state in use (another run held it for {} ms)", dir,
                            wait.count()));
        }
        std::this_thread::sleep_for(kLockPoll);
    }
    // Nobody else holds the folder: a temporary file in it belongs to a run that died.
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        if (board::IsTemporaryStateFile(entry.path()))
            fs::remove(entry.path(), ec);
    }
}

StateFolderLock::~StateFolderLock() {
    if (fd_ >= 0)
        ::close(fd_);  // releases the lock
}

}  // namespace tools
