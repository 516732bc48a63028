#include <csignal>
#include <iterator>
#include <pthread.h>

#include "platform/platform.h"
#include "platform/posix/shared.h"

namespace wrap16::platform {

namespace {

// The terminal's interrupt keys and its hang-up stand for the console's
// control events, in the order of their codes.
constexpr int event_signals[] = {SIGINT, SIGQUIT, SIGHUP};

ConsoleEventHandler event_handler;

sigset_t event_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : event_signals) sigaddset(&set, s);
    return set;
}

void* event_thread(void*) {
    sigset_t set = event_set();
    for (;;) {
        int s = 0;
        if (sigwait(&set, &s) != 0) continue;
        for (std::uint32_t code = 0; code < std::size(event_signals); ++code)
            if (event_signals[code] == s) event_handler(code);
    }
}

}  // namespace

void let_hangup_event_arrive() { sleep_ms(200); }

bool console_event_pending() {
    sigset_t pending;
    if (sigpending(&pending) != 0) return false;
    for (int s : event_signals)
        if (sigismember(&pending, s)) return true;
    return false;
}

// The signals are blocked before any other thread exists, so every thread
// inherits the mask and only the waiting thread ever takes them: the
// handler runs on a thread of its own and need not be async-signal-safe.
void start_console_events(ConsoleEventHandler handler) {
    event_handler = handler;
    sigset_t set = event_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    pthread_t thread;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    if (pthread_create(&thread, &attr, event_thread, nullptr) != 0) {
        // Without the thread the signals must keep their default action.
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    }
    pthread_attr_destroy(&attr);
}

}  // namespace wrap16::platform
