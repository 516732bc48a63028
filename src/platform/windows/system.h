// What the files of the Windows layer share: the Windows headers, once,
// with their macros kept small, and the casts between handles.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/platform.h"

namespace wrap16::platform {

inline HANDLE as_handle(Handle h) { return reinterpret_cast<HANDLE>(h); }
inline Handle as_platform(HANDLE h) { return reinterpret_cast<Handle>(h); }

}  // namespace wrap16::platform
