// The Windows headers, once, with their macros kept small; handle casts.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>

#include "platform/platform.h"

namespace wrap16::platform {

// The most one ReadFile or WriteFile is asked to move: a DWORD holds it.
inline constexpr std::size_t largest_transfer = 0x4000'0000;

inline HANDLE as_handle(Handle h) { return reinterpret_cast<HANDLE>(h); }
inline Handle as_platform(HANDLE h) { return reinterpret_cast<Handle>(h); }

}  // namespace wrap16::platform
