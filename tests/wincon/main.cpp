// The console tests need a console of their own that works with no terminal
// and no display: a process started with CREATE_NO_WINDOW gets one, and the
// programs it starts share it. So the test program starts itself again that
// way and hands back what the second run reports.
#include <windows.h>

#include <gtest/gtest.h>

#include "console_session.h"

namespace {

constexpr const char* owner_mark = "WRAP16_CONSOLE_OWNER";

// Ctrl+C generated for the whole console reaches this program too: it
// survives it, and tells the tests that it came.
BOOL WINAPI survive(DWORD) {
    wincon::own_control_event_came();
    return TRUE;
}

int run_in_own_console() {
    SetEnvironmentVariableA(owner_mark, "1");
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

}  // namespace

int main(int argc, char** argv) {
    if (GetEnvironmentVariableA(owner_mark, nullptr, 0) == 0) return run_in_own_console();
    SetConsoleCtrlHandler(survive, TRUE);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
