#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdlib>
#include <vector>

#include "platform.h"

namespace tools::platform {
namespace {

// The system's text for the calling thread's last error, without the trailing line break.
std::string LastErrorText() {
    const DWORD code = ::GetLastError();
    char* text = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string out = length > 0 ? std::string(text, length) : std::string();
    if (text != nullptr)
        ::LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
        out.pop_back();
    if (out.empty())
        out = "error " + std::to_string(code);
    return out;
}

HANDLE AsHandle(intptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}

}  // namespace

std::filesystem::path ExecutablePath() {
    // GetModuleFileNameW truncates without saying how long the path is: grow until it fits.
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return {};
        if (length < buffer.size())
            return std::filesystem::path(std::wstring(buffer.data(), length));
        buffer.resize(buffer.size() * 2);
    }
}

std::filesystem::path UserStateHome() {
    // The per-user, per-machine application data folder, read in UTF-16.
    const DWORD length = ::GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
    if (length == 0)
        return {};
    std::vector<wchar_t> buffer(length);
    const DWORD copied = ::GetEnvironmentVariableW(L"LOCALAPPDATA", buffer.data(), length);
    if (copied == 0 || copied >= length)
        return {};
    return std::filesystem::path(std::wstring(buffer.data(), copied));
}

std::string SharedLibraryFileName(std::string_view name) {
    return std::string(name) + ".dll";
}

void* LoadSharedLibrary(const std::string& path, bool /*global*/, std::string& error) {
    // A DLL's imports name their modules, so there is no global symbol scope to join.
    // LoadLibraryW takes only backslashes as separators.
    HMODULE library = ::LoadLibraryW(std::filesystem::path(path).make_preferred().c_str());
    if (library == nullptr)
        error = LastErrorText();
    return reinterpret_cast<void*>(library);
}

void* FindExport(void* library, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

bool IsTerminal(std::FILE* stream) {
    // _isatty is also true for the NUL device; only a console has a console mode.
    const intptr_t handle = ::_get_osfhandle(::_fileno(stream));
    DWORD mode = 0;
    return handle != -1 && ::GetConsoleMode(AsHandle(handle), &mode) != 0;
}

uint32_t ProcessId() {
    return ::GetCurrentProcessId();
}

bool RenameReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                     std::string& error) {
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    error = LastErrorText();
    return false;
}

bool FolderWritable(const std::string& folder, std::string& error) {
    // For a folder, this checks the read-only attribute; a folder the account may not write
    // fails when the lock file is created in it.
    if (::_waccess(std::filesystem::path(folder).c_str(), 2) == 0)
        return true;
    error = "access denied";
    return false;
}

void EndProcessAbruptly() {
    ::TerminateProcess(::GetCurrentProcess(), 137);
    std::_Exit(137);  // not reached
}

FileLock::~FileLock() {
    if (handle_ != -1)
        ::CloseHandle(AsHandle(handle_));  // releases the lock
}

bool FileLock::Open(const std::string& path, std::string& error) {
    // Shared for reading, writing and deleting: the lock is the byte range, not the handle.
    HANDLE file = ::CreateFileW(std::filesystem::path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = LastErrorText();
        return false;
    }
    handle_ = reinterpret_cast<intptr_t>(file);
    return true;
}

FileLock::Attempt FileLock::TryLock(std::string& error) {
    // One byte at offset 0 stands for the whole file (a range may lie past the end).
    OVERLAPPED at{};
    if (::LockFileEx(AsHandle(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1,
                     0, &at))
        return Attempt::Taken;
    if (::GetLastError() == ERROR_LOCK_VIOLATION || ::GetLastError() == ERROR_IO_PENDING)
        return Attempt::Busy;
    error = LastErrorText();
    return Attempt::Failed;
}

}  // namespace tools::platform
