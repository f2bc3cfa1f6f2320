// The tools' operating-system calls (tools/common/platform.h) as a program sees them, in the
// form of the system the probe is built for: run natively on Linux and under wine for both
// Windows widths. A plain program (no GoogleTest, which the Windows builds do not have).
//
//   platform_probe SCRATCH_FOLDER LIBRARY EXPORT
//
// LIBRARY is a shared library of this build that exports EXPORT.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform.h"

namespace {

namespace fs = std::filesystem;
using tools::platform::FileLock;

// Exercises the platform layer's paths, library loading, file locks and renaming, and goes on
// after a failed expectation so that one run reports them all. Check counts the failures here, and
// main turns the count into the exit status at the end. The lock and rename groups share a scratch
// folder that main clears beforehand and removes afterwards.
int failures = 0;

// detail is bound by reference, so an error string passed here is read inside the body, after the
// call in the first argument has filled it. The order in which the arguments are evaluated
// therefore does not matter.
void Check(bool ok, const char* what, const std::string& detail = {}) {
    if (!ok) {
        ++failures;
        std::fprintf(stderr, "FAILED: %s %s\n", what, detail.c_str());
    }
}

std::string Contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Write(const fs::path& file, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text has been written out
    // before the next step uses the file.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

void ExecutableAndLibraryNames() {
    const fs::path self = tools::platform::ExecutablePath();
    Check(self.is_absolute(), "ExecutablePath is absolute", self.string());
    // stem() drops an extension such as .exe, which lets one comparison serve both systems.
    Check(self.stem() == "platform_probe", "ExecutablePath names the probe", self.string());
    const std::string name = tools::platform::SharedLibraryFileName("fwplugin64");
    Check(name == "libfwplugin64.so" || name == "fwplugin64.dll", "SharedLibraryFileName", name);
}

void LibraryLoading(const std::string& library, const char* exported) {
    std::string error;
    void* loaded = tools::platform::LoadSharedLibrary(library, false, error);
    Check(loaded != nullptr, "LoadSharedLibrary loads the library", library + ": " + error);
    // A failed load has already been counted; the export lookups need a real handle.
    if (loaded != nullptr) {
        Check(tools::platform::FindExport(loaded, exported) != nullptr, "FindExport finds",
              exported);
        Check(tools::platform::FindExport(loaded, "NoSuchExport") == nullptr,
              "FindExport of a missing name is null");
    }
    // Clearing the string ensures that a text found below comes from the failed load and not from
    // an earlier call.
    error.clear();
    const fs::path missing = fs::path(library).parent_path() / "no_such_library.dll";
    Check(tools::platform::LoadSharedLibrary(missing.string(), false, error) == nullptr,
          "LoadSharedLibrary of a missing file fails");
    Check(!error.empty(), "LoadSharedLibrary says why it failed");
}

void LockExcludesASecondHolder(const fs::path& scratch) {
    const std::string path = (scratch / "lock").string();
    std::string error;
    // Declared outside the block so that it outlives the first holder and can try again on the
    // file it already has open.
    FileLock second;
    {
        FileLock first;
        Check(first.Open(path, error), "FileLock opens (creating) the file", error);
        Check(first.TryLock(error) == FileLock::Attempt::Taken, "the first holder takes it", error);
        Check(second.Open(path, error), "a second FileLock opens the same file", error);
        // Both holders live in one process, so the lock must belong to the opened file. POSIX
        // fcntl record locks belong to the process and would let the second holder in.
        Check(second.TryLock(error) == FileLock::Attempt::Busy, "a second holder finds it busy");
    }
    // The first holder was destroyed at the end of the block without an explicit unlock, so its
    // destructor has to release the lock.
    Check(second.TryLock(error) == FileLock::Attempt::Taken,
          "the lock is free once the first holder is gone", error);
    FileLock nowhere;
    error.clear();
    Check(!nowhere.Open((scratch / "no_folder" / "lock").string(), error),
          "FileLock in a missing folder fails");
    Check(!error.empty(), "FileLock says why it failed");
}

void RenameReplacesTheTarget(const fs::path& scratch) {
    const fs::path from = scratch / "new.tmp";
    const fs::path to = scratch / "file";
    // The target must exist first, since replacing an existing file is the case under test.
    Write(to, "old contents");
    Write(from, "new contents");
    std::string error;
    Check(tools::platform::RenameReplacing(from, to, error), "RenameReplacing over a file", error);
    Check(Contents(to) == "new contents", "the target holds the new contents", Contents(to));
    Check(!fs::exists(from), "the source name is gone");
    error.clear();
    Check(!tools::platform::RenameReplacing(scratch / "absent", to, error),
          "RenameReplacing of a missing file fails");
    Check(!error.empty() && Contents(to) == "new contents",
          "a failed rename says why and keeps the target", error);
    Check(tools::platform::FolderWritable(scratch.string(), error),
          "the scratch folder is writable", error);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: platform_probe SCRATCH_FOLDER LIBRARY EXPORT\n");
        return 2;
    }
    const fs::path scratch = fs::path(argv[1]) / "platform_probe";
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    fs::create_directories(scratch);
    ExecutableAndLibraryNames();
    LibraryLoading(argv[2], argv[3]);
    LockExcludesASecondHolder(scratch);
    RenameReplacesTheTarget(scratch);
    // Errors while cleaning up are dropped, so they cannot alter the result of the checks.
    fs::remove_all(scratch, ignored);
    if (failures == 0)
        std::printf("platform probe: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
