// Calling conventions and linkage at every library boundary of the system, in one place.
//
// On 32-bit Windows a caller and a callee must agree on who pops the arguments:
//   - `hwax` is a Win32 driver-access library: its exports use the Win32 convention
//     (__stdcall, the callee pops), exported undecorated by name.
//   - Everything the system itself exports (`main`, `mainA`, `mainW` of the item library, the
//     KLFX_ functions of the plug-in) and the host library's `Register` with the item
//     callbacks use the C convention (__cdecl, the caller pops), exported undecorated by name.
// On 64-bit Windows and on Linux there is one convention and the macros are empty.
//
// Which names leave a DLL is decided by its module-definition file (the .def beside the
// library), not by attributes in the source; on Linux the same names are the only symbols
// with default visibility.
#pragma once

#if defined(_WIN32) && !defined(_WIN64)
#define TL_HWAX_CALL __stdcall
#define TL_C_CALL __cdecl
#else
#define TL_HWAX_CALL
#define TL_C_CALL
#endif

// A symbol the library exports (Linux: default visibility; Windows: listed in the .def).
#if defined(_WIN32)
#define TL_EXPORTED
#else
#define TL_EXPORTED __attribute__((visibility("default")))
#endif
