// The terminal is shared with the shell and the session's other programs:
// its state is read from the terminal itself, and only the mode we set is
// ever put back. The main thread waits; the signal thread (or a handler)
// stops, continues or ends the process. Every change of state wakes the
// waiter through a pipe, and a stop with its giving back and taking again
// happens under one hold of the state lock, never seen half done.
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

enum class State : std::uint8_t {
    NotOurs,     // no key wait yet, or no terminal to wait on
    Background,  // waiting, but another job has the terminal: left untouched
    KeyMode,     // in the mode we set; `saved` is the mode to put back
    GivenBack,   // given back while the process stops
    LineMode,    // the terminal would not take key mode: no key shows alone
    Lost,        // hung up or no longer ours, and that is no event of ours
    Ended,       // the run is ending: never changed again
};

bool waiting(State s) { return s == State::Background || s == State::KeyMode || s == State::GivenBack; }

State state = State::NotOurs;
int keyboard = -1;
// Only our controlling terminal says by job control whose it is.
bool controlling = false;
// Read once, at the first take: a later read may find another job's mode,
// or ours that SIGSTOP left.
struct termios saved;
bool have_saved = false;
struct termios ours;  // the mode we asked for, as far as the terminal took it
bool have_ours = false;

int wake[2] = {-1, -1};
bool hung_up = false;

// A shell that brings a running job to the foreground need not signal it;
// without the wake pipe every wait is bounded so too.
constexpr int recheck_ms = 100;
// A continue taken before the shell took the terminal back leaves the state
// saying key mode, and nothing else would wake the wait.
constexpr int key_mode_recheck_ms = 250;

// Taken only with every signal blocked: without an event thread the
// handlers take it on the main thread, and must never find it held by the
// code they interrupted. Nothing that can block runs under it but a stop
// of the whole process.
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

constexpr tcflag_t key_flags = ICANON | ECHO;
bool has_key_fields(const struct termios& t, const struct termios& mode) {
    return (t.c_lflag & key_flags) == (mode.c_lflag & key_flags) && t.c_cc[VMIN] == mode.c_cc[VMIN] &&
           t.c_cc[VTIME] == mode.c_cc[VTIME];
}

// A mode that cannot be read is taken for ours: nothing says another set it.
bool still_ours() {
    struct termios now;
    return ::tcgetattr(keyboard, &now) != 0 || same_mode(now, ours);
}

// ShellHolds: the group of the shell that started our job, at its prompt or
// running a built-in; OtherJobHolds: any other group, whose mode may be ours
// byte for byte and is its own all the same.
enum class Place : std::uint8_t { Foreground, ShellHolds, OtherJobHolds, Gone };

// The job's shell is the first ancestor outside our own group (a wrapper such
// as timeout may share it), at any depth of shells started from shells.
// Without one in our session the leader's group stands for it. Read once:
// the shell's group is fixed for its life.
pid_t shell_group = -1;

int open_above_standard(const char* path, int flags) { return above_standard(::open(path, flags | O_CLOEXEC)); }

pid_t parent_of(pid_t pid) {
    char path[32], line[512];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", static_cast<long>(pid));
    const int fd = open_above_standard(path, O_RDONLY);
    if (fd < 0) return 0;
    const ssize_t n = ::read(fd, line, sizeof line - 1);
    ::close(fd);
    if (n <= 0) return 0;
    line[n] = '\0';
    // "pid (name) state ppid ...": the name may hold anything, ")" too, but
    // is at most 16 bytes, so the line's start holds the parent.
    const char* close = std::strrchr(line, ')');
    long parent = 0;
    if (!close || std::sscanf(close + 1, " %*c %ld", &parent) != 1) parent = 0;
    return static_cast<pid_t>(parent);
}

pid_t find_shell_group() {
    const pid_t own = ::getpgrp(), session = ::getsid(0);
    pid_t pid = ::getppid();
    for (int depth = 0; pid > 1 && depth < 64; ++depth) {
        const pid_t group = ::getpgid(pid);
        if (group < 0 || ::getsid(pid) != session) break;
        if (group != own) return group;
        pid = parent_of(pid);
    }
    return session;
}

// A terminal that is not our controlling one has no job control over us.
Place place_of_process() {
    pid_t owner = ::tcgetpgrp(keyboard);
    if (owner >= 0) {
        if (owner == ::getpgrp()) return Place::Foreground;
        return owner == shell_group ? Place::ShellHolds : Place::OtherJobHolds;
    }
    return errno == ENOTTY && !controlling && !terminal_hung_up(keyboard) ? Place::Foreground : Place::Gone;
}

bool terminal_lost() { return terminal_hung_up(keyboard) || place_of_process() == Place::Gone; }

// The session that our controlling terminal belonged to is gone (its leader
// hung up or left): the terminal is no longer ours to ask, ENOTTY, a few
// milliseconds before reads see it hang up.
bool session_gone() { return controlling && ::tcgetpgrp(keyboard) < 0 && errno == ENOTTY; }

// A lost terminal that is the closed window: hung up, or its session gone.
bool window_closed() { return hang_up_ends_run() && (terminal_hung_up(keyboard) || session_gone()); }

// TCSANOW, never a flush: the key that ended the wait stays queued for the
// next reader. Only the mode we set is put back, and never while another job
// holds the terminal. The shell that started us gets back a key mode that
// SIGSTOP left at its prompt (dash does not put its own back), also while we
// wait in the background. SIGTTOU is blocked under the lock, so the kernel
// lets this change come from the background. The look and the change are
// two calls: a SIGSTOP may fall between them, or we are in the background
// already, and another job may take the terminal and set its mode
// meanwhile. So the holder is asked again after the change: if another job
// holds it now and the terminal still shows what we wrote, what we replaced
// is set again (our mode byte for byte, which may be that job's own).
void give_back() {
    if (!have_ours || (state != State::KeyMode && state != State::Background)) return;
    if (place_of_process() == Place::OtherJobHolds || !still_ours()) return;
    if (::tcsetattr(keyboard, TCSANOW, &saved) != 0) return;
    struct termios now;
    if (place_of_process() == Place::OtherJobHolds && ::tcgetattr(keyboard, &now) == 0 && same_mode(now, saved))
        ::tcsetattr(keyboard, TCSANOW, &ours);
}

enum class Change : std::uint8_t { Made, Refused, Failed };

// Set while a thread makes a change that only the foreground may make.
volatile sig_atomic_t changing = 0;
volatile sig_atomic_t change_refused = 0;
volatile sig_atomic_t stop_sent = 0;

// The kernel checks that our group holds our controlling terminal and makes
// the change in one call, unless SIGTTOU is blocked or ignored: then a stop
// can never fall between a look at the terminal's holder and the change. A
// refusal sends our group SIGTTOU, which the handler marks, and the call
// ends with EINTR, nothing changed. A SIGTTOU someone else sent meanwhile is
// sent again once it is blocked, and stops us as any other.
Change set_mode_if_foreground(const struct termios& mode) {
    if (!controlling) return ::tcsetattr(keyboard, TCSANOW, &mode) == 0 ? Change::Made : Change::Failed;
    sigset_t ttou, mask;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    change_refused = 0;
    stop_sent = 0;
    changing = 1;
    pthread_sigmask(SIG_UNBLOCK, &ttou, &mask);
    const int result = ::tcsetattr(keyboard, TCSANOW, &mode);
    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    changing = 0;
    if (stop_sent) ::kill(::getpid(), SIGTTOU);
    if (result == 0) return Change::Made;
    return change_refused || error == EINTR ? Change::Refused : Change::Failed;
}

// VMIN stays 1: a shell that SIGSTOP leaves in this mode would read VMIN 0
// as the end of its input; our own reads never wait anyway. Only the line
// settings are taken from the read-back, which a driver may adjust; one that
// differs in the fields we set is not ours (Failed), and is never given back.
Change set_key_mode() {
    struct termios mode = saved;
    mode.c_lflag &= ~key_flags;
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    if (Change c = set_mode_if_foreground(mode); c != Change::Made) return c;
    struct termios took;
    if (::tcgetattr(keyboard, &took) != 0) took = mode;
    if (!has_key_fields(took, mode)) return Change::Failed;
    ours = mode;
    ours.c_cflag = took.c_cflag;
    have_ours = true;
    set_state(State::KeyMode);
    return Change::Made;
}

// The table in doc/design.md: where the terminal is decides, read from the
// kernel each time. A SIGSTOP between setting the mode and reading it back
// lets the shell put its own back meanwhile: only a second failure means a
// terminal that will not take the key mode.
void take() {
    for (int tries = 2; tries > 0; --tries) {
        const Place place = place_of_process();
        if (place == Place::Gone) return;  // the wait finds out
        if (place != Place::Foreground) {
            give_back();
            set_state(State::Background);
            return;
        }
        if (state == State::KeyMode && still_ours()) return;
        if (!have_saved && ::tcgetattr(keyboard, &saved) != 0) break;
        have_saved = true;
        switch (set_key_mode()) {
            case Change::Made: return;
            case Change::Refused:  // the terminal was taken from us after the look
                set_state(State::Background);
                return;
            case Change::Failed: break;
        }
    }
    set_state(State::LineMode);
}

struct Keyboard {
    int fd;
    bool controlling;
};

// Non-blocking, so no read of the keyboard can wait: a standard
// descriptor's description is shared, and its flags are not ours to change.
int own_description(int standard) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", standard);
    int fd = open_above_standard(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    return fd >= 0 ? fd : above_standard(::fcntl(standard, F_DUPFD_CLOEXEC, 0));
}

// Without a controlling terminal (setsid, su), a standard descriptor that is one.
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

// The terminal then belongs to the pipeline's last program (a pager), which
// would put back a mode of ours taken meanwhile: no key wait.
bool pipeline_stage() {
    struct stat st;
    return ::fstat(STDOUT_FILENO, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) &&
           !::isatty(STDIN_FILENO);
}

// Linux takes TIOCSTI only on our controlling terminal, and not at all with
// dev.tty.legacy_tiocsti = 0.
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

// A lone byte is read to be told apart and put back at once, unless it is
// the end-of-file key, which is taken: left queued, it would end the
// user's shell. Where nothing can be put back, nothing is read. The read is
// non-blocking: another reader may have taken the byte since FIONREAD.
bool peek_keys_taking_eof() {
    int pending = 0;
    if (::ioctl(keyboard, FIONREAD, &pending) != 0 || pending <= 0) return false;
    const cc_t eof = saved.c_cc[VEOF];
    if (pending != 1 || eof == _POSIX_VDISABLE || !can_put_back) return true;
    // qemu-user reads an int in the host's byte order where the kernel reads
    // one byte: with every byte the key, both put the key back.
    char key[sizeof(int)];
    if (::read(keyboard, key, 1) != 1) return false;
    if (static_cast<cc_t>(key[0]) != eof) {
        std::fill(key + 1, key + sizeof key, key[0]);
        (void)::ioctl(keyboard, TIOCSTI, key);
    }
    return true;
}

// A job may run in the background while the state says key mode (the
// continue not yet taken, or taken before the shell took the terminal
// back). A mode another program set while we are in the foreground stays
// its own: take() would replace it.
void follow_the_terminal() {
    if (state == State::Background || (state == State::KeyMode && place_of_process() != Place::Foreground)) take();
}

}  // namespace

void keyboard_begin() {
    if (pipeline_stage()) return;
    Keyboard k = open_keyboard();
    if (k.fd < 0) return;
    (void)private_pipe(wake);
    StateLock lock;
    if (state != State::NotOurs) {
        ::close(k.fd);
        return;
    }
    keyboard = k.fd;
    controlling = k.controlling;
    can_put_back = tiocsti_allowed();
    shell_group = find_shell_group();
    take();
}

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
    // Out of key mode the keys are not ours.
    struct pollfd p[2] = {{wake[0], POLLIN, 0}, {now == State::KeyMode ? keyboard : -1, POLLIN, 0}};
    (void)::poll(p, 2, now == State::KeyMode && wake[0] >= 0 ? key_mode_recheck_ms : recheck_ms);
    drain_wake();
    if (!terminal_lost()) return true;
    hung_up = window_closed();
    StateLock lock;
    if (waiting(state)) {
        give_back();
        set_state(State::Lost);
    }
    return false;
}

bool keyboard_hung_up() {
    StateLock lock;
    return keyboard >= 0 && window_closed();
}

bool keyboard_change_refused(int code) {
    if (!changing) return false;
    if (code == SI_KERNEL) {
        change_refused = 1;
    } else {
        stop_sent = 1;
    }
    return true;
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

// A shell may have put its own mode back while we were stopped.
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
