#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/shared.h"

namespace wrap16::platform {

namespace {

// The controlling terminal is the console keyboard, whatever standard input
// is. It is opened on the first poll and never again.
enum : int { not_opened = -2, open_failed = -1 };
int keyboard = not_opened;

// While the process is not the terminal's foreground job, it neither
// changes the terminal (that would stop it, or take the mode from under the
// shell) nor looks at its keys (they belong to the foreground job); it
// looks again this often whether the terminal has become its own (a shell
// that brings a running job to the foreground need not signal it).
constexpr int recheck_ms = 100;

// The mode is changed on the main thread, and put back on whichever thread
// stops or ends the process. Once put back at the end it is never changed
// again, so an interrupt that comes just as the wait begins cannot leave
// the terminal changed.
pthread_mutex_t mode_lock = PTHREAD_MUTEX_INITIALIZER;
struct termios saved_mode;
bool wait_begun = false;
bool owes_restore = false;  // the terminal is in the mode we set
bool stopping = false;      // given back for a stop that has not ended yet
bool run_ending = false;
bool mode_refused = false;  // the foreground terminal would not take key mode

// The lock is taken with every signal blocked on the thread: without an
// event thread, the handlers that take it run on the main thread, and must
// never find it held by the code they interrupted.
class ModeLock {
public:
    ModeLock() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &mask_);
        pthread_mutex_lock(&mode_lock);
    }
    ~ModeLock() {
        pthread_mutex_unlock(&mode_lock);
        pthread_sigmask(SIG_SETMASK, &mask_, nullptr);
    }
    ModeLock(const ModeLock&) = delete;
    ModeLock& operator=(const ModeLock&) = delete;

private:
    sigset_t mask_;
};

enum class Place : std::uint8_t { Foreground, Background, Gone };

Place place_of_process() {
    pid_t owner = ::tcgetpgrp(keyboard);
    if (owner < 0) return Place::Gone;  // hung up, or no longer our terminal
    return owner == ::getpgrp() ? Place::Foreground : Place::Background;
}

// Non-canonical, so that one key press is input at once and FIONREAD sees
// it; no echo, so the key that ends the wait does not show. Signal keys
// keep working.
void set_key_mode() {
    struct termios mode = saved_mode;
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    if (::tcsetattr(keyboard, TCSANOW, &mode) == 0) owes_restore = true;
}

// again: set the mode even if it was set before (a shell may have put its
// own back while the process was stopped).
void take_terminal(bool again) {
    if (!wait_begun || run_ending || stopping || (owes_restore && !again)) return;
    if (place_of_process() != Place::Foreground) return;
    if (owes_restore || ::tcgetattr(keyboard, &saved_mode) == 0) set_key_mode();
    // In line mode a single key never shows: that is no keyboard to wait
    // on, and the wait must not last for ever.
    if (!owes_restore) mode_refused = true;
}

// TCSANOW, never a flush: the key that ended the wait stays queued for
// whatever reads the terminal next.
void give_terminal_back() {
    if (owes_restore) ::tcsetattr(keyboard, TCSANOW, &saved_mode);
    owes_restore = false;
}

bool in_key_mode() { return owes_restore && place_of_process() == Place::Foreground; }

int open_keyboard() {
    if (keyboard == not_opened) {
        keyboard = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        // Descriptors that only spare reads may hold the last the limit allows.
        if (keyboard < 0 && errno == EMFILE && release_spare_descriptors())
            keyboard = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (keyboard >= 0) {
            begin_key_wait();
            ModeLock lock;
            wait_begun = true;
            take_terminal(false);
        }
        // A terminal that has just hung up leaves us without one, its
        // hang-up signal already raised.
        if (keyboard < 0 && console_event_pending()) let_hangup_event_arrive();
    }
    return keyboard;
}

}  // namespace

// A terminal sends bytes only for keys that yield a character or are
// function, cursor or editing keys; modifier keys alone send nothing. So
// any unread byte is a key press that counts, once the terminal is ours.
bool console_key_waiting() {
    int fd = open_keyboard();
    if (fd < 0) return false;
    ModeLock lock;
    take_terminal(false);
    int pending = 0;
    return in_key_mode() && ::ioctl(fd, FIONREAD, &pending) == 0 && pending > 0;
}

bool console_wait_input() {
    if (keyboard < 0) return false;
    Place place;
    bool key_mode;
    {
        ModeLock lock;
        if (mode_refused) return false;
        place = place_of_process();
        key_mode = owes_restore && place == Place::Foreground;
    }
    // Out of key mode only the time is waited for: the keys are not ours.
    struct pollfd p = {key_mode ? keyboard : -1, POLLIN, 0};
    if (place != Place::Gone &&
        !(::poll(&p, 1, key_mode ? -1 : recheck_ms) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))))
        return true;
    // A terminal that has hung up will never deliver a key.
    let_hangup_event_arrive();
    return false;
}

void console_restore() {
    ModeLock lock;
    run_ending = true;
    give_terminal_back();
}

void keyboard_stopping() {
    ModeLock lock;
    stopping = true;
    give_terminal_back();
}

void keyboard_continued() {
    ModeLock lock;
    stopping = false;
    take_terminal(true);
}

}  // namespace wrap16::platform
