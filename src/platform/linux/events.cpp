// Signals as console events: the interrupt keys and hang-up are events; other
// signals that end a process end it as their default action would.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <iterator>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/linux/system.h"

namespace wrap16::platform {

namespace {

// In the order of the event codes.
constexpr int event_signals[] = {SIGINT, SIGQUIT, SIGHUP};
constexpr int stop_signals[] = {SIGTSTP, SIGTTIN, SIGTTOU};
// The real-time signals join these at start. Not here: SIGPIPE and SIGXFSZ,
// ignored, and the program's own faults, which go to the faulting thread and
// cannot wait for another.
constexpr int ending_signals[] = {
    SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGABRT, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// Set once, before any other thread exists.
ConsoleEvents console_events = {nullptr, nullptr};
bool hang_up_is_event = false;

// Not taken: a signal inherited as ignored (nohup, a shell without job control)
// stays ignored, as blocking it would turn it into an event.
sigset_t taken;
bool threaded = false;

bool inherited_ignored(int s) {
    struct sigaction old;
    return ::sigaction(s, nullptr, &old) == 0 && !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN;
}

template <std::size_t n>
void take_all(const int (&signals)[n]) {
    for (int s : signals)
        if (!inherited_ignored(s)) sigaddset(&taken, s);
}

void choose_taken() {
    sigemptyset(&taken);
    take_all(event_signals);
    take_all(stop_signals);
    take_all(ending_signals);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s)
        if (!inherited_ignored(s)) sigaddset(&taken, s);
    // An ignored SIGCONT continues the process all the same, and sigwaitinfo need
    // not report an ignored signal: the default action only continues.
    if (inherited_ignored(SIGCONT)) {
        struct sigaction dfl = {};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(SIGCONT, &dfl, nullptr);
    }
    sigaddset(&taken, SIGCONT);
}

template <std::size_t n>
sigset_t taken_of(const int (&signals)[n]) {
    sigset_t set;
    sigemptyset(&set);
    for (int s : signals)
        if (sigismember(&taken, s) == 1) sigaddset(&set, s);
    return set;
}

template <std::size_t n>
int index_in(const int (&signals)[n], int s) {
    for (std::size_t i = 0; i < n; ++i)
        if (signals[i] == s) return static_cast<int>(i);
    return -1;
}

// The default action of s, at once: the process stops or ends as if s had
// never been caught. s is blocked on the calling thread (the event thread,
// or a handler of s), so raise() leaves it pending until it is unblocked.
void default_action(int s) {
    struct sigaction dfl = {}, old;
    dfl.sa_handler = SIG_DFL;
    ::sigaction(s, &dfl, &old);
    ::raise(s);
    sigset_t one, mask;
    sigemptyset(&one);
    sigaddset(&one, s);
    ::pthread_sigmask(SIG_UNBLOCK, &one, &mask);
    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    ::sigaction(s, &old, nullptr);
}

// Set once the key wait has begun with the event thread: every thread then
// blocks the stops, and the kernel sends SIGTTOU of its own only to refuse
// a change of the terminal that the key wait asked from the background.
std::atomic<bool> stops_blocked{false};

// Only async-signal-safe work below: without an event thread it runs in a
// signal handler. how: the signal's si_code.
void take_signal(int s, int how) {
    if (int code = index_in(event_signals, s); code >= 0) {
        console_events.event(static_cast<std::uint32_t>(code));
    } else if (index_in(stop_signals, s) >= 0) {
        // The kernel's refusal, taken here before the changing thread's handler
        // could: its call is refused again, to it, and ends then.
        if (s == SIGTTOU && how == SI_KERNEL && stops_blocked.load()) return;
        keyboard_stop(default_action, s);
    } else if (s == SIGCONT) {
        keyboard_continued();
    } else if (keyboard_hung_up()) {
        // The window closed: a shell ends its stopped jobs with SIGTERM as
        // its terminal hangs up, and the hang-up is the run's end.
        console_events.event(2);
    } else if (console_events.ending()) {
        // The run is ours to end, and nothing else ends it meanwhile.
        default_action(s);
    }
}

// Readable while a taken signal is pending; -1 where it could not be had.
int signals_ready = -1;
// Set before an event signal is taken from the pending set: a thread that
// finds no event signal pending then finds this (event_wait_ms).
std::atomic<bool> event_coming{false};

bool event_pending() {
    sigset_t pending;
    if (::sigpending(&pending) != 0) return false;
    for (int s : event_signals)
        if (sigismember(&pending, s) == 1) return true;
    return false;
}

void* event_thread(void*) {
    for (;;) {
        struct pollfd ready = {signals_ready, POLLIN, 0};
        if (signals_ready >= 0 && ::poll(&ready, 1, -1) > 0 && event_pending()) event_coming.store(true);
        siginfo_t info;
        if (int s = ::sigwaitinfo(&taken, &info); s > 0) take_signal(s, info.si_code);
    }
}

bool start_event_thread() {
    pthread_t thread;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    bool started = pthread_create(&thread, &attr, event_thread, nullptr) == 0;
    pthread_attr_destroy(&attr);
    return started;
}

// With the event thread only SIGTTOU comes here, and only while the
// keyboard asks a change of the terminal (blocked everywhere else): a SIGTTOU
// inherited as ignored stays so in effect.
void on_signal(int s, siginfo_t* info, void*) {
    int saved = errno;
    if (!(s == SIGTTOU && keyboard_change_refused(info->si_code)) && !threaded && sigismember(&taken, s) == 1)
        take_signal(s, info->si_code);
    errno = saved;
}

// While one runs, the others wait. No restart: a refused change of the
// terminal must return, not ask again.
void catch_signal(int s, int flags) {
    struct sigaction a = {};
    a.sa_sigaction = on_signal;
    a.sa_mask = taken;
    a.sa_flags = SA_SIGINFO | flags;
    ::sigaction(s, &a, nullptr);
}

// A handler for each signal taken.
void catch_taken() {
    for (int s = 1; s < NSIG; ++s)
        if (sigismember(&taken, s) == 1) catch_signal(s, s == SIGTTOU ? 0 : SA_RESTART);
}

}  // namespace

OsError hang_up_or(int fd, OsError error) {
    return hang_up_is_event && terminal_hung_up(fd) ? error_hung_up : error;
}

bool hang_up_ends_run() { return hang_up_is_event; }

// Set once the stops go to the event thread, before which a SIGTTOU must
// still stop a job in the background. One inherited as ignored stays so: the
// kernel then never refuses a change, and never stops a write either.
void catch_terminal_refusals() {
    if (sigismember(&taken, SIGTTOU) == 1) catch_signal(SIGTTOU, 0);
}

// The terminal signals its whole foreground job at once: a writer of our input
// that the same Ctrl+C ended made the signal pending before the read saw the end,
// and a pending one is surely taken. The event thread may have taken it without
// yet ending the run: pending is asked first, then the mark.
unsigned event_wait_ms(OsError) {
    return event_pending() || event_coming.load() ? event_surely_coming : 0;
}

// Blocked before any other thread exists, so only the event thread takes them
// and the handlers need not be async-signal-safe. The stops stay unblocked on
// the main thread until the key wait: a background job touching the terminal
// must still stop. Without a thread (a process limit) handlers take the
// signals, and the stack walk runs once here so a handler's loads nothing.
void start_console_events(const ConsoleEvents& handlers) {
    // A reader gone must show as EPIPE, a file at its size limit as EFBIG: the
    // failed write reports itself.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    console_events = handlers;
    choose_taken();
    hang_up_is_event = sigismember(&taken, SIGHUP) == 1;
    pthread_sigmask(SIG_BLOCK, &taken, nullptr);
    signals_ready = above_standard(::signalfd(-1, &taken, SFD_CLOEXEC | SFD_NONBLOCK));
    threaded = start_event_thread();
    if (!threaded) {
        if (signals_ready >= 0) ::close(signals_ready);
        signals_ready = -1;
        std::uintptr_t frames[4];
        (void)capture_stack(frames, std::size(frames));
        catch_taken();
        pthread_sigmask(SIG_UNBLOCK, &taken, nullptr);
        return;
    }
    sigset_t stops = taken_of(stop_signals);
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
}

// From here on a stop must give the terminal back first, so the stops go
// to the event thread (the handlers, without one, already take them).
void console_begin_key_wait() {
    if (threaded) {
        sigset_t stops = taken_of(stop_signals);
        pthread_sigmask(SIG_BLOCK, &stops, nullptr);
        stops_blocked.store(true);
    }
    catch_terminal_refusals();
    keyboard_begin();
}

}  // namespace wrap16::platform
