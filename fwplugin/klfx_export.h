// Linkage of the plug-in's exports: the flashing tool resolves every KLFX_ name at run time;
// nothing else of the library is visible.
#pragma once

#if defined(_WIN32)
#define KLFX_EXPORT __declspec(dllexport)
#else
#define KLFX_EXPORT __attribute__((visibility("default")))
#endif
