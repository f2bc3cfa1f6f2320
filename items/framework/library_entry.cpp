// Entry points of the item library.
#include <cstdint>

#include "os/os.h"
#include "registration.h"

#include "os/abi.h"

#define TUNELINK_EXPORT extern "C" TL_EXPORTED

// The exports are named "main", "mainA" and "mainW"; in C++ only the program's own main may
// be called main. On Windows tunelink32.def exports LibraryMain as "main"; on Linux the
// function takes its symbol name from an assembler label.
#if defined(_WIN32)
#define TUNELINK_SYMBOL(name)
#else
#define TUNELINK_SYMBOL(name) __asm__(name)
#endif

// Process attach (reason 1) builds and registers every item; every reason succeeds and
// nothing is done on detach.
OS_LIBRARY_ENTRY int LibraryEntry(void* /*instance*/, uint32_t reason, void* /*reserved*/) {
    if (reason == os::kProcessAttach)
        items::InitializeItems();
    return 1;
}

TUNELINK_EXPORT void TL_C_CALL LibraryMain(uint32_t, uint32_t, uint32_t, uint32_t)
    TUNELINK_SYMBOL("main");
TUNELINK_EXPORT void TL_C_CALL LibraryMain(uint32_t, uint32_t, uint32_t, uint32_t) {}

TUNELINK_EXPORT void TL_C_CALL mainA(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    LibraryMain(a, b, c, d);
}

TUNELINK_EXPORT void TL_C_CALL mainW(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    LibraryMain(a, b, c, d);
}
