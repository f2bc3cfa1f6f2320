// The host library's one export, bound at load time.
#pragma once

#include "os/abi.h"

#if defined(_WIN32)
#define ORKEX_IMPORT __declspec(dllimport)
#else
#define ORKEX_IMPORT
#endif

extern "C" {
using OrkexCallback = void(TL_C_CALL*)(void* record);
ORKEX_IMPORT int TL_C_CALL Register(OrkexCallback describe, OrkexCallback get, OrkexCallback set);
}
