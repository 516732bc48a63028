// The console keyboard: the terminal the user types on, in a mode where a
// single key shows at once, for the wait for a key press. The terminal is
// shared with the shell and the other programs of the session, so the
// state of it is read from the terminal itself, and only the mode we set
// is ever put back.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/linux/system.h"

namespace wrap16::platform {

namespace {

// Where the key wait stands with the terminal; one state per situation.
enum class State : std::uint8_t {
    NotOurs,     // no key wait yet, or no terminal to wait on
    Background,  // waiting, but another job has the terminal: left untouched
    KeyMode,     // in the mode we set; `saved` is the mode to put back
    GivenBack,   // given back for a stop of the process
    LineMode,    // the terminal would not take key mode: no key shows alone
    Lost,        // hung up or no longer ours, and that is no event of ours
    Ended,       // the run is ending: never changed again
};

State state = State::NotOurs;
int keyboard = -1;
// Our controlling terminal: only then does job control say whose it is.
bool controlling = false;
struct termios saved;  // the mode before ours
struct termios ours;   // ours, as the terminal took it

// While the process is not the terminal's foreground job, it looks this
// often whether it has become so (a shell that brings a running job to the
// foreground need not signal it).
constexpr int recheck_ms = 100;

// The state changes on the main thread and on whichever thread (or signal
// handler) stops or ends the process. The lock is only ever taken with
// every signal blocked on the taking thread: without an event thread the
// handlers take it on the main thread, and must never find it held by the
// code they interrupted.
pthread_mutex_t state_lock = PTHREAD_MUTEX_INITIALIZER;

class StateLock {
public:
    StateLock() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &mask_);
        pthread_mutex_lock(&state_lock);
    }
    ~StateLock() {
        pthread_mutex_unlock(&state_lock);
        pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
    }
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

private:
    sigset_t mask_;
};

bool same_mode(const struct termios& a, const struct termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Still in the mode we set: no other program has changed it since. A mode
// that cannot be read is taken for ours: nothing says another has set it.
bool still_ours() {
    struct termios now;
    return ::tcgetattr(keyboard, &now) != 0 || same_mode(now, ours);
}

enum class Place : std::uint8_t { Foreground, Background, Gone };

// A terminal that is not our controlling one has no job control over us.
Place place_of_process() {
    pid_t owner = ::tcgetpgrp(keyboard);
    if (owner >= 0) return owner == ::getpgrp() ? Place::Foreground : Place::Background;
    return errno == ENOTTY && !controlling && !terminal_hung_up(keyboard) ? Place::Foreground : Place::Gone;
}

// Hung up, or no longer our controlling terminal: no key will come.
bool terminal_lost() { return terminal_hung_up(keyboard) || place_of_process() == Place::Gone; }

// TCSANOW, never a flush: the key that ended the wait stays queued for
// whatever reads the terminal next. A mode another program has set since
// ours is its own: left as it is.
void give_back() {
    if (state == State::KeyMode && still_ours()) ::tcsetattr(keyboard, TCSANOW, &saved);
}

// Non-canonical, so that one key press is input at once and FIONREAD sees
// it; no echo, so the key that ends the wait does not show. Signal keys
// keep working.
void set_key_mode() {
    struct termios mode = saved;
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    if (::tcsetattr(keyboard, TCSANOW, &mode) != 0) {
        state = State::LineMode;
        return;
    }
    // tcsetattr succeeds when the terminal took any part of the mode.
    if (::tcgetattr(keyboard, &ours) != 0) ours = mode;
    state = State::KeyMode;
    // In line mode a single key never shows: that is no keyboard to wait
    // on, and the wait must not last for ever. What was taken goes back.
    if (ours.c_lflag & ICANON) {
        give_back();
        state = State::LineMode;
    }
}

// The terminal for the key wait, if the process is its foreground job. A
// terminal still in our mode is kept as it is; any other mode (the shell's,
// put back while we were stopped) is saved anew and replaced.
void take() {
    switch (place_of_process()) {
        case Place::Gone: return;  // the wait finds out
        case Place::Background: state = State::Background; return;
        case Place::Foreground: break;
    }
    if (state == State::KeyMode && still_ours()) return;
    if (::tcgetattr(keyboard, &saved) != 0) {
        state = State::LineMode;
        return;
    }
    set_key_mode();
}

int open_above_standard(const char* path, int flags) { return above_standard(::open(path, flags | O_CLOEXEC)); }

struct Keyboard {
    int fd;
    bool controlling;
};

// The controlling terminal; without one (a new session, as setsid and su
// make), a standard descriptor that is a terminal the user types on.
Keyboard open_keyboard() {
    int fd = open_above_standard("/dev/tty", O_RDWR | O_NOCTTY);
    // Descriptors that only spare reads may hold the last the limit allows.
    if (fd < 0 && errno == EMFILE && release_spare_descriptors()) fd = open_above_standard("/dev/tty", O_RDWR | O_NOCTTY);
    if (fd >= 0) return {fd, true};
    for (int standard = STDIN_FILENO; standard <= STDERR_FILENO; ++standard)
        if (::isatty(standard)) return {above_standard(::fcntl(standard, F_DUPFD_CLOEXEC, 0)), false};
    return {-1, false};
}

// TIOCSTI puts a byte back as if typed. Linux takes it only on our own
// controlling terminal, and not at all where the administrator has turned
// it off (dev.tty.legacy_tiocsti = 0).
bool tiocsti_allowed() {
    if (!controlling) return false;
    int fd = open_above_standard("/proc/sys/dev/tty/legacy_tiocsti", O_RDONLY);
    if (fd < 0) return true;  // a kernel from before the switch
    char value = '1';
    bool off = ::read(fd, &value, 1) == 1 && value == '0';
    ::close(fd);
    return !off;
}
bool can_put_back = false;

// Keys that have come. One lone byte that is the terminal's end-of-file
// key is taken: left queued, it would end the user's shell, and on a
// console that key ends nothing but the wait. A byte can only be told
// apart by reading it, so any other one is put back at once; where it
// cannot be put back, nothing is read.
bool keys_waiting() {
    int pending = 0;
    if (::ioctl(keyboard, FIONREAD, &pending) != 0 || pending <= 0) return false;
    const cc_t eof = saved.c_cc[VEOF];
    if (pending != 1 || eof == _POSIX_VDISABLE || !can_put_back) return true;
    // The kernel takes one byte from the argument. qemu-user takes an int
    // and converts it to the host's byte order: with every byte of the int
    // the key, both give the key back.
    char key[sizeof(int)];
    if (::read(keyboard, key, 1) == 1 && static_cast<cc_t>(key[0]) != eof) {
        std::fill(key + 1, key + sizeof key, key[0]);
        (void)::ioctl(keyboard, TIOCSTI, key);
    }
    return true;
}

}  // namespace

void keyboard_begin() {
    Keyboard k = open_keyboard();
    StateLock lock;
    if (k.fd < 0) return;
    // The run began to end before the wait: the terminal is not touched.
    if (state != State::NotOurs) {
        ::close(k.fd);
        return;
    }
    keyboard = k.fd;
    controlling = k.controlling;
    can_put_back = tiocsti_allowed();
    take();
}

bool console_key_waiting() {
    StateLock lock;
    if (state == State::Background) take();
    return state == State::KeyMode && keys_waiting();
}

bool console_wait_input() {
    State now;
    {
        StateLock lock;
        now = state;
    }
    if (now != State::KeyMode && now != State::Background) return false;
    // Out of key mode only the time is waited for: the keys are not ours.
    struct pollfd p = {now == State::KeyMode ? keyboard : -1, POLLIN, 0};
    (void)::poll(&p, 1, now == State::KeyMode ? -1 : recheck_ms);
    if (!terminal_lost()) return true;
    end_if_hung_up(keyboard);
    StateLock lock;
    if (state == State::KeyMode || state == State::Background) {
        give_back();
        state = State::Lost;
    }
    return false;
}

void keyboard_stopping() {
    StateLock lock;
    if (state != State::KeyMode && state != State::Background) return;
    give_back();
    state = State::GivenBack;
}

// After any continue: a shell may have put its own mode back while the
// process was stopped (by SIGSTOP too, which cannot be caught).
void keyboard_continued() {
    StateLock lock;
    if (state == State::GivenBack || state == State::Background || state == State::KeyMode) take();
}

void console_restore() {
    StateLock lock;
    give_back();
    state = State::Ended;
}

}  // namespace wrap16::platform
