#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform.h"

namespace tools::platform {

std::filesystem::path ExecutablePath() {
    std::error_code ec;
    // The kernel keeps this link on the running binary, so the path depends on neither argv[0] nor
    // the working directory.
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : self;
}

std::filesystem::path UserStateHome() {
    // The XDG base directory rules: a relative XDG_STATE_HOME is ignored.
    const char* xdg = std::getenv("XDG_STATE_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/')
        return {};
    return std::filesystem::path(home) / ".local" / "state";
}

std::string SharedLibraryFileName(std::string_view name) {
    return "lib" + std::string(name) + ".so";
}

void* LoadSharedLibrary(const std::string& path, bool global, std::string& error) {
    // RTLD_NOW resolves function references here, so a missing symbol fails the load instead of a
    // later call.
    void* library = ::dlopen(path.c_str(), RTLD_NOW | (global ? RTLD_GLOBAL : RTLD_LOCAL));
    if (library == nullptr)
        error = ::dlerror();
    return library;
}

void* FindExport(void* library, const char* name) {
    return ::dlsym(library, name);
}

bool IsTerminal(std::FILE* stream) {
    return ::isatty(::fileno(stream)) != 0;
}

uint32_t ProcessId() {
    return static_cast<uint32_t>(::getpid());
}

bool RenameReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                     std::string& error) {
    // rename(2) replaces the target atomically.
    if (::rename(from.c_str(), to.c_str()) == 0)
        return true;
    error = std::strerror(errno);
    return false;
}

bool FolderWritable(const std::string& folder, std::string& error) {
    if (::access(folder.c_str(), W_OK) == 0)
        return true;
    error = std::strerror(errno);
    return false;
}

void EndProcessAbruptly() {
    std::raise(SIGKILL);
    std::_Exit(137);  // not reached: SIGKILL cannot be caught
}

FileLock::~FileLock() {
    if (handle_ >= 0)
        ::close(static_cast<int>(handle_));  // releases the lock
}

bool FileLock::Open(const std::string& path, std::string& error) {
    // Without O_CLOEXEC a program started by exec would inherit the descriptor and keep the lock
    // alive after this process ended.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    handle_ = fd;
    return true;
}

FileLock::Attempt FileLock::TryLock(std::string& error) {
    if (::flock(static_cast<int>(handle_), LOCK_EX | LOCK_NB) == 0)
        return Attempt::Taken;
    // A signal that interrupts the call counts as Busy, so a polling caller just tries again.
    if (errno == EWOULDBLOCK || errno == EINTR)
        return Attempt::Busy;
    error = std::strerror(errno);
    return Attempt::Failed;
}

}  // namespace tools::platform
