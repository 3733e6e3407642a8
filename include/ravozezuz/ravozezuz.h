// The exports of ravozezuz.dll declared, for a program that links the
// library (pkg-config ravozezuz, or CMake's find_package(ravozezuz) and
// ravozezuz::ravozezuz) instead of loading it by name as the player does.
// Their types, the thread and failure rules are in ravozezuz_api.h; the
// reference of every export is docs/reference.md.
#pragma once

#include "ravozezuz_api.h"

#if !defined(RAVOZEZUZ_IMPLEMENTATION)
#if defined(_WIN32)
#define RAVOZEZUZ_IMPORT __declspec(dllimport)
#else
#define RAVOZEZUZ_IMPORT
#endif
#ifdef __cplusplus
extern "C" {
#endif
#define RAVOZEZUZ_DECLARE_IMPORT(name) RAVOZEZUZ_IMPORT name##_Fn name;
RAVOZEZUZ_EXPORTS(RAVOZEZUZ_DECLARE_IMPORT)
RAVOZEZUZ_GAME_EXPORTS(RAVOZEZUZ_DECLARE_IMPORT)
#undef RAVOZEZUZ_DECLARE_IMPORT
#ifdef __cplusplus
}
#endif
#endif
