// The console keyboard: the terminal the user types on, in a mode where a
// single key shows at once, for the wait for a key press. The terminal is
// shared with the shell and the other programs of the session, so the
// state of it is read from the terminal itself, and only the mode we set
// is ever put back.
//
// Two threads move the state: the main thread, which waits, and the thread
// (or signal handler) that stops, continues or ends the process. Every
// change writes a byte to a pipe the waiting thread also polls, so that it
// never sleeps on a state that has since changed; and a stop, with the
// giving back before it and the taking again after it, happens under one
// hold of the state lock, so that no other thread ever sees it half done.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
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
    GivenBack,   // given back while the process stops
    LineMode,    // the terminal would not take key mode: no key shows alone
    Lost,        // hung up or no longer ours, and that is no event of ours
    Ended,       // the run is ending: never changed again
};

// The states in which the wait goes on: a key may still come.
bool waiting(State s) { return s == State::Background || s == State::KeyMode || s == State::GivenBack; }

State state = State::NotOurs;
int keyboard = -1;
// Our controlling terminal: only then does job control say whose it is.
bool controlling = false;
// The mode before ours, read once, as the wait first takes the terminal: a
// mode read on a later take may be another job's, or ours that SIGSTOP left.
struct termios saved;
bool have_saved = false;
struct termios ours;  // the mode we asked for, as far as the terminal took it

// Written by every change of state, polled by the waiting thread.
int wake[2] = {-1, -1};
// The wait ended because the terminal hung up, and that is an event of the run.
bool hung_up = false;

// While the process is not the terminal's foreground job, it looks this
// often whether it has become so: a shell that brings a running job to the
// foreground need not signal it. Without the wake pipe, every wait is
// bounded so.
constexpr int recheck_ms = 100;
// In key mode, how long the wait may go on believing the terminal is its
// own: a continue taken before the shell took the terminal back after the
// stop leaves the state saying key mode, and nothing else would wake it.
constexpr int key_mode_recheck_ms = 250;

// The lock is only ever taken with every signal blocked on the taking
// thread: without an event thread the handlers take it on the main thread,
// and must never find it held by the code they interrupted. Nothing that
// can block is called under it; the one wait under it is a stop of the
// whole process, in which the other threads stop too.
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

void set_state(State s) {
    if (s == state) return;
    state = s;
    if (wake[1] >= 0) (void)!::write(wake[1], "", 1);  // a full pipe already wakes
}

void drain_wake() {
    char bytes[64];
    while (wake[0] >= 0 && ::read(wake[0], bytes, sizeof bytes) > 0) {
    }
}

bool same_mode(const struct termios& a, const struct termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The fields the key mode sets.
constexpr tcflag_t key_flags = ICANON | ECHO;
bool has_key_fields(const struct termios& t, const struct termios& mode) {
    return (t.c_lflag & key_flags) == (mode.c_lflag & key_flags) && t.c_cc[VMIN] == mode.c_cc[VMIN] &&
           t.c_cc[VTIME] == mode.c_cc[VTIME];
}

// Still in the mode we set: no other program has changed it since. A mode
// that cannot be read is taken for ours: nothing says another has set it.
bool still_ours() {
    struct termios now;
    return ::tcgetattr(keyboard, &now) != 0 || same_mode(now, ours);
}

// In the background, whose the terminal is: the session leader's own group
// (the shell at its prompt), or another job's.
enum class Place : std::uint8_t { Foreground, ShellHolds, OtherJobHolds, Gone };

// A terminal that is not our controlling one has no job control over us.
Place place_of_process() {
    pid_t owner = ::tcgetpgrp(keyboard);
    if (owner >= 0) {
        if (owner == ::getpgrp()) return Place::Foreground;
        return owner == ::tcgetsid(keyboard) ? Place::ShellHolds : Place::OtherJobHolds;
    }
    return errno == ENOTTY && !controlling && !terminal_hung_up(keyboard) ? Place::Foreground : Place::Gone;
}

// Hung up, or no longer our controlling terminal: no key will come.
bool terminal_lost() { return terminal_hung_up(keyboard) || place_of_process() == Place::Gone; }

// TCSANOW, never a flush: the key that ended the wait stays queued for
// whatever reads the terminal next. A mode another program has set since
// ours is its own: left as it is. Another job's key mode may be byte for
// byte ours, so while another job holds the terminal nothing is touched;
// the shell at its prompt gets back a key mode SIGSTOP left (dash does not
// put its own back). SIGTTOU is blocked under the lock, so the terminal
// takes it from the background.
void give_back() {
    if (state == State::KeyMode && place_of_process() != Place::OtherJobHolds && still_ours())
        ::tcsetattr(keyboard, TCSANOW, &saved);
}

// Non-canonical, so that one key press is input at once and FIONREAD sees
// it; no echo, so the key that ends the wait does not show. Signal keys keep
// working. VMIN stays 1: a shell that SIGSTOP leaves in this mode (it cannot
// be caught, so nothing is given back first) would read no input as the end
// of it, and end; our own reads never wait (peek_keys_taking_eof).
//
// Ours is the mode we asked for. Only its line settings are taken from the
// terminal's answer, which a driver may adjust; a mode that differs from
// ours in the fields we set is not ours (the terminal did not take it, or
// another program set its own meanwhile), and is never given back. False
// when the terminal did not take it.
bool set_key_mode() {
    struct termios mode = saved;
    mode.c_lflag &= ~key_flags;
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    if (::tcsetattr(keyboard, TCSANOW, &mode) != 0) return false;
    struct termios took;
    if (::tcgetattr(keyboard, &took) != 0) took = mode;
    if (!has_key_fields(took, mode)) return false;
    ours = mode;
    ours.c_cflag = took.c_cflag;
    set_state(State::KeyMode);
    return true;
}

// The terminal for the key wait, if the process is its foreground job. A
// terminal still in our mode is kept as it is; any other mode (the shell's,
// put back while we were stopped) is replaced, and the mode saved first is
// the one put back. A job that finds itself in the background gives up the
// terminal (give_back says what it may still touch). Whose the terminal is
// is read again just before the mode changes: the shell may have taken it
// back since the first look (a continue taken as the job stopped again).
//
// A stop between the setting of the mode and its reading back (SIGSTOP
// cannot be caught) lets the shell put its own mode back meanwhile: only a
// second try that fails too tells of a terminal that will not take the key
// mode. In line mode a single key never shows: no keyboard to wait on.
void take() {
    for (int tries = 2; tries > 0; --tries) {
        if (place_of_process() == Place::Foreground && state == State::KeyMode && still_ours()) return;
        switch (place_of_process()) {
            case Place::Gone: return;  // the wait finds out
            case Place::ShellHolds:
            case Place::OtherJobHolds:
                give_back();
                set_state(State::Background);
                return;
            case Place::Foreground: break;
        }
        if (!have_saved && ::tcgetattr(keyboard, &saved) != 0) break;
        have_saved = true;
        if (set_key_mode()) return;
    }
    set_state(State::LineMode);
}

int open_above_standard(const char* path, int flags) { return above_standard(::open(path, flags | O_CLOEXEC)); }

struct Keyboard {
    int fd;
    bool controlling;
};

// A file description of our own, non-blocking, so that no read of the
// keyboard can wait: the one of a standard descriptor is shared with
// whoever started us, and its flags are not ours to change. Where the
// terminal cannot be opened anew, the shared one is used.
int own_description(int standard) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", standard);
    int fd = open_above_standard(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    return fd >= 0 ? fd : above_standard(::fcntl(standard, F_DUPFD_CLOEXEC, 0));
}

// The controlling terminal; without one (a new session, as setsid and su
// make), a standard descriptor that is a terminal the user types on.
Keyboard open_keyboard() {
    constexpr int flags = O_RDWR | O_NOCTTY | O_NONBLOCK;
    int fd = open_above_standard("/dev/tty", flags);
    // Descriptors that only spare reads may hold the last the limit allows.
    if (fd < 0 && errno == EMFILE && release_spare_descriptors()) fd = open_above_standard("/dev/tty", flags);
    if (fd >= 0) return {fd, true};
    for (int standard = STDIN_FILENO; standard <= STDERR_FILENO; ++standard)
        if (::isatty(standard)) return {own_description(standard), false};
    return {-1, false};
}

// A stage of a pipeline that does not read the terminal (its answers come
// from a file or a pipe, its output goes on down the pipeline): the
// terminal belongs to the program at the end of the pipeline, a pager say,
// which saves and puts back its own mode; a mode of ours taken meanwhile
// would be what it puts back. Such a stage does not wait for a key.
bool pipeline_stage() {
    struct stat st;
    return ::fstat(STDOUT_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) &&
           !::isatty(STDIN_FILENO);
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

// Whether keys have come. A lone byte is read to be told apart and put
// back at once as if typed, unless it is the terminal's end-of-file key,
// which is taken: left queued, it would end the user's shell, and on a
// console that key ends nothing but the wait. Where a byte cannot be put
// back, nothing is read. The read is made only on our own description of
// the controlling terminal, which is non-blocking, so it never waits under
// the lock: another reader may have taken the byte since FIONREAD, and
// then no key waits.
bool peek_keys_taking_eof() {
    int pending = 0;
    if (::ioctl(keyboard, FIONREAD, &pending) != 0 || pending <= 0) return false;
    const cc_t eof = saved.c_cc[VEOF];
    if (pending != 1 || eof == _POSIX_VDISABLE || !can_put_back) return true;
    // The kernel takes one byte from the argument. qemu-user takes an int
    // and converts it to the host's byte order: with every byte of the int
    // the key, both give the key back.
    char key[sizeof(int)];
    if (::read(keyboard, key, 1) != 1) return false;
    if (static_cast<cc_t>(key[0]) != eof) {
        std::fill(key + 1, key + sizeof key, key[0]);
        (void)::ioctl(keyboard, TIOCSTI, key);
    }
    return true;
}

// The state brought in line with whose the terminal is now, read from the
// terminal: taken again by a job brought to the foreground, given up by one
// that runs in the background while the state says key mode (continued
// where the signal thread has not yet taken the continue, or took it before
// the shell took the terminal back). A mode another program set while we
// are in the foreground stays its own (take() would replace it).
void follow_the_terminal() {
    if (state == State::Background || (state == State::KeyMode && place_of_process() != Place::Foreground)) take();
}

}  // namespace

void keyboard_begin() {
    if (pipeline_stage()) return;
    Keyboard k = open_keyboard();
    if (k.fd < 0) return;
    // Without it, every wait is bounded instead.
    (void)private_pipe(wake);
    StateLock lock;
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

// Asked before a key is taken: the keys queued while the process runs in
// the background are the shell's.
bool key_is_waiting() {
    StateLock lock;
    follow_the_terminal();
    return state == State::KeyMode && peek_keys_taking_eof();
}

bool console_hung_up() { return hung_up; }

bool console_wait_input() {
    State now;
    {
        StateLock lock;
        now = state;
    }
    if (!waiting(now)) return false;
    // Out of key mode the keys are not ours: only a change of state, or the
    // time to look at the terminal again, is waited for.
    struct pollfd p[2] = {{wake[0], POLLIN, 0}, {now == State::KeyMode ? keyboard : -1, POLLIN, 0}};
    (void)::poll(p, 2, now == State::KeyMode && wake[0] >= 0 ? key_mode_recheck_ms : recheck_ms);
    drain_wake();
    if (!terminal_lost()) return true;
    hung_up = hang_up_or(keyboard, 0) == error_hung_up;
    StateLock lock;
    if (waiting(state)) {
        give_back();
        set_state(State::Lost);
    }
    return false;
}

void keyboard_stop(void (*stop)(int signal), int signal) {
    StateLock lock;
    if (!waiting(state)) {
        stop(signal);
        return;
    }
    give_back();
    set_state(State::GivenBack);
    stop(signal);
    take();
}

// After any continue: a shell may have put its own mode back while the
// process was stopped (by SIGSTOP too, which cannot be caught).
void keyboard_continued() {
    StateLock lock;
    if (waiting(state)) take();
}

void console_restore() {
    StateLock lock;
    give_back();
    set_state(State::Ended);
}

}  // namespace wrap16::platform
