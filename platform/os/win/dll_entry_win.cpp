// DLL entry of a library that receives the attach notification.
#include <windows.h>

#include "os/os.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    return LibraryEntry(instance, reason, reserved) ? TRUE : FALSE;
}
