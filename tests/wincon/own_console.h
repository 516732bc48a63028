// A console of a program's own that works with no terminal and no display:
// a process started with CREATE_NO_WINDOW gets one, and the programs it
// starts share it. So the program starts itself again that way, marked by
// an environment variable, and hands back what the second run reports.
// The console tests and the key wait's benchmark both start so.
#pragma once

#include <windows.h>

namespace wincon {

// True in the run that owns the console.
inline bool owns_console(const char* mark) { return GetEnvironmentVariableA(mark, nullptr, 0) != 0; }

// Starts this program again in a console of its own; its exit status, or
// 125 when it could not be started.
inline int run_in_own_console(const char* mark) {
    SetEnvironmentVariableA(mark, "1");
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, GetCommandLineA(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                        &pi))
        return 125;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 125;
    GetExitCodeProcess(pi.hProcess, &code);
    return static_cast<int>(code);
}

}  // namespace wincon
