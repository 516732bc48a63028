#include "platform/windows/system.h"

namespace wrap16::platform {

namespace {

ConsoleEventHandler event_handler;

// The console calls this on a thread it starts for the event. A handled
// event comes back only when the run is already ending on another thread:
// returning would let the system end the process before that thread has.
BOOL WINAPI console_control(DWORD event) {
    if (!event_handler(event)) return FALSE;
    wait_forever();
}

}  // namespace

void start_console_events(ConsoleEventHandler handler) {
    event_handler = handler;
    SetConsoleCtrlHandler(console_control, TRUE);
}

// The console keeps no mode of ours to give back around a stop: the
// keyboard is opened by its first poll.
void console_begin_key_wait() {}

}  // namespace wrap16::platform
