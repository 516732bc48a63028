#include "platform/windows/system.h"

namespace wrap16::platform {

namespace {

bool (*event_handler)(std::uint32_t);

// The console calls this on a thread it starts for the event. A handled
// event comes back only when the run is already ending on another thread:
// returning would let the system end the process before that thread has.
BOOL WINAPI console_control(DWORD event) {
    if (!event_handler(event)) return FALSE;
    wait_forever();
}

}  // namespace

// Windows has no signals that end a process by a default action: the
// console's events are all there is.
void start_console_events(const ConsoleEvents& handlers) {
    event_handler = handlers.event;
    SetConsoleCtrlHandler(console_control, TRUE);
}

// The console keeps no mode of ours to give back around a stop: the
// keyboard is opened by its first poll.
void console_begin_key_wait() {}

}  // namespace wrap16::platform
