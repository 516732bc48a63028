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

namespace {

struct EventWait {
    OsError code;
    unsigned ms;
    bool in_a_console;  // only a process with a console gets its events
};

// A console read cut short by an event: its handler comes next. Ended or broken
// input or output may be a program of this console that the same event ended:
// each process's handler runs on its own thread in no set order, ours maybe later.
constexpr EventWait event_waits[] = {
    {ERROR_OPERATION_ABORTED, 1000, false},
    {0, 200, true},  // a read that met the end
    {ERROR_HANDLE_EOF, 200, true},
    {ERROR_BROKEN_PIPE, 200, true},
    {ERROR_PIPE_NOT_CONNECTED, 200, true},
    {ERROR_NO_DATA, 200, true},
};

}  // namespace

unsigned event_wait_ms(OsError code) {
    for (const EventWait& w : event_waits)
        if (w.code == code) return !w.in_a_console || GetConsoleCP() != 0 ? w.ms : 0;
    return 0;
}


}  // namespace wrap16::platform
