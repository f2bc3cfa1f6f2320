// The host library's one export, bound at load time.
#pragma once

#if defined(_WIN32)
#define ORKEX_IMPORT __declspec(dllimport)
#else
#define ORKEX_IMPORT
#endif

extern "C" {
using OrkexCallback = void (*)(void* record);
ORKEX_IMPORT int Register(OrkexCallback describe, OrkexCallback get, OrkexCallback set);
}
