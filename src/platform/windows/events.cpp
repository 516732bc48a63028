#include "platform/windows/win.h"

namespace wrap16::platform {

namespace {

ConsoleEventHandler event_handler;

// The console calls this on a thread it starts for the event.
BOOL WINAPI console_control(DWORD event) { return event_handler(event) ? TRUE : FALSE; }

}  // namespace

void start_console_events(ConsoleEventHandler handler) {
    event_handler = handler;
    SetConsoleCtrlHandler(console_control, TRUE);
}

}  // namespace wrap16::platform
