// Linkage of the plug-in's exports: the flashing tool resolves every KLFX_ name at run time;
// nothing else of the library is visible.
// On Windows the names that leave the DLL are those of fwplugin.def.
#pragma once

#include "os/abi.h"

#define KLFX_EXPORT TL_EXPORTED
