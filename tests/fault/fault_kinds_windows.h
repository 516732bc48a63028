// The Win32 calls the Windows fault build can make fail, each with the
// error a real system gives for it. The injector and the sweep (which runs
// on Linux and drives the program under wine) share this table, and
// tests/CMakeLists.txt reads its names for the link's renames: one row a
// line, as below. The codes are spelled as numbers so that the sweep needs
// no Windows header, and the injector checks them against their names.
#pragma once

#include <array>
#include <string_view>

namespace wrap16::fault::windows {

inline constexpr unsigned long error_invalid_function = 1;   // ERROR_INVALID_FUNCTION
inline constexpr unsigned long error_access_denied = 5;      // ERROR_ACCESS_DENIED
inline constexpr unsigned long error_invalid_handle = 6;     // ERROR_INVALID_HANDLE
inline constexpr unsigned long error_not_enough_memory = 8;  // ERROR_NOT_ENOUGH_MEMORY
inline constexpr unsigned long error_broken_pipe = 109;      // ERROR_BROKEN_PIPE
inline constexpr unsigned long error_mr_mid_not_found = 317; // ERROR_MR_MID_NOT_FOUND
inline constexpr unsigned long error_invalid_address = 487;  // ERROR_INVALID_ADDRESS
inline constexpr unsigned long error_io_device = 1117;       // ERROR_IO_DEVICE

struct Kind {
    std::string_view name;  // the Win32 function, or the allocator's
    unsigned long error;    // its last error when it fails
};

inline constexpr std::array<Kind, 20> kinds = {{
    {"ReadFile", error_io_device},
    {"WriteFile", error_io_device},
    {"SetFilePointer", error_io_device},
    {"CreateFileA", error_access_denied},
    {"GetFileType", error_invalid_handle},
    {"GetNamedPipeHandleStateA", error_invalid_function},  // a pipe without a pipe's state
    {"PeekNamedPipe", error_broken_pipe},                  // the writer is gone
    {"GetStdHandle", error_invalid_handle},
    {"GetNumberOfConsoleInputEvents", error_invalid_handle},
    {"PeekConsoleInputA", error_not_enough_memory},
    {"WaitForSingleObject", error_invalid_handle},
    {"CreateThread", error_not_enough_memory},
    {"SetConsoleCtrlHandler", error_not_enough_memory},
    {"FormatMessageA", error_mr_mid_not_found},  // the system has no text for the code
    {"SymInitialize", error_not_enough_memory},
    {"StackWalk64", error_invalid_address},      // meets a frame it cannot unwind
    {"VirtualQuery", error_invalid_address},
    {"GetModuleFileNameA", error_access_denied},
    {"malloc", error_not_enough_memory},
    {"realloc", error_not_enough_memory},
}};

// Environment of a faulted run, as on Linux: WRAP16_FAULT=name:N makes the
// N-th call of that kind fail; WRAP16_FAULT_LOG names a file that gets one
// line "name N detail error text" when that call is reached. detail: for
// a call on a handle the standard handle (0, 1, 2, or -1 for another
// handle), for FormatMessageA the code asked for; text: the system's text
// for the error, as FormatMessageA gives it, without its line end.
inline constexpr const char* env_fault = "WRAP16_FAULT";
inline constexpr const char* env_log = "WRAP16_FAULT_LOG";

}  // namespace wrap16::fault::windows
