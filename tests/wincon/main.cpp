// The console tests need a console of their own (own_console.h).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "console_session.h"
#include "own_console.h"

namespace {

constexpr const char* owner_mark = "WRAP16_CONSOLE_OWNER";

// Ctrl+C generated for the whole console reaches this program too: it
// survives it, and tells the tests that it came.
BOOL WINAPI survive(DWORD) {
    wincon::own_control_event_came();
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    // A pipe's writer: the console's Ctrl+C ends it by the default handler.
    if (argc == 2 && std::string(argv[1]) == wincon::pipe_writer_mark) {
        Sleep(INFINITE);
        return 0;
    }
    if (!wincon::owns_console(owner_mark)) return wincon::run_in_own_console(owner_mark);
    SetConsoleCtrlHandler(survive, TRUE);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
