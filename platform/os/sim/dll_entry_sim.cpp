// Attach notification on the simulated platform: the loader runs these when the shared
// object is loaded and unloaded, so a host uses dlopen() as a Windows host uses LoadLibrary.
#include <dlfcn.h>

#include "os/os.h"

namespace {

void* ThisLibrary() {
    Dl_info info{};
    dladdr(reinterpret_cast<void*>(&ThisLibrary), &info);
    return info.dli_fbase;
}

// Priority 101 runs before every C++ dynamic initializer of the library (default priority),
// the earliest a DLL's attach can come. Item tables that are not constant-initialised are
// still empty here, so such a table fails at once in the simulated build.
__attribute__((constructor(101))) void OnLoad() {
    LibraryEntry(ThisLibrary(), os::kProcessAttach, nullptr);
}

__attribute__((destructor)) void OnUnload() {
    LibraryEntry(ThisLibrary(), os::kProcessDetach, nullptr);
}

}  // namespace
