// What the tools ask of the operating system beyond the standard library, behind one
// interface: platform_linux.cpp and platform_windows.cpp are its two forms. Names avoid the
// Win32 API's own (windows.h turns LoadLibrary, ReplaceFile, ... into macros).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace tools::platform {

// Full path of the running executable; empty when the system cannot tell.
std::filesystem::path ExecutablePath();

// The folder where this user's programs keep state between runs: $XDG_STATE_HOME (when it
// is an absolute path), else ~/.local/state on Linux; %LOCALAPPDATA% on Windows. Empty when
// the environment names none.
std::filesystem::path UserStateHome();

// File name of the shared library `name` as this system spells it: "libNAME.so" on Linux,
// "NAME.dll" on Windows.
std::string SharedLibraryFileName(std::string_view name);

// Loads a shared library for the life of the process. `global`: its symbols also resolve
// the references of libraries loaded later (only Linux distinguishes). Null with the
// system's reason in `error` on failure.
void* LoadSharedLibrary(const std::string& path, bool global, std::string& error);
// Address of an exported function or data object; null when the library has none.
void* FindExport(void* library, const char* name);

// Whether the stream (stdin, stdout or stderr) is an interactive terminal or console.
bool IsTerminal(std::FILE* stream);

uint32_t ProcessId();

// Renames `from` to `to`, replacing an existing `to` in one step: a reader sees the old file
// or the new one, never neither. False with the reason in `error`.
bool RenameReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                     std::string& error);

// Whether the process may create files in `folder`; false with the reason in `error`.
bool FolderWritable(const std::string& folder, std::string& error);

// Ends the process at once: no destructor, buffer flush or exit handler runs, as when the
// machine loses power.
[[noreturn]] void EndProcessAbruptly();

// An exclusive, advisory lock on one file, held until the object is destroyed. Processes of
// this system exclude each other; only processes of the same kind see the lock (a Linux
// program does not see the lock of a Windows program run under wine).
class FileLock {
  public:
    enum class Attempt { Taken, Busy, Failed };

    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Opens `path`, creating it when absent; false with the reason in `error`.
    bool Open(const std::string& path, std::string& error);
    // One attempt without waiting; on Failed the reason is in `error`.
    Attempt TryLock(std::string& error);

  private:
    intptr_t handle_ = -1;
};

}  // namespace tools::platform
