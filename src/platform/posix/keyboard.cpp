#include <cerrno>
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
struct termios saved_mode;
// The mode is changed on the main thread and put back on whichever thread
// ends the run; once put back it is never changed again, so an interrupt
// that comes just as the wait begins cannot leave the terminal changed.
pthread_mutex_t mode_lock = PTHREAD_MUTEX_INITIALIZER;
bool mode_changed = false;
bool run_ending = false;

// Non-canonical, so that one key press is input at once and FIONREAD sees
// it; no echo, so the key that ends the wait does not show. Signal keys
// keep working. False when the terminal keeps its line mode.
bool enter_key_mode(int fd) {
    pthread_mutex_lock(&mode_lock);
    if (!run_ending && ::tcgetattr(fd, &saved_mode) == 0) {
        struct termios mode = saved_mode;
        mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        mode.c_cc[VMIN] = 1;
        mode.c_cc[VTIME] = 0;
        mode_changed = ::tcsetattr(fd, TCSANOW, &mode) == 0;
    }
    bool usable = run_ending || mode_changed;
    pthread_mutex_unlock(&mode_lock);
    return usable;
}

int open_keyboard() {
    if (keyboard == not_opened) {
        keyboard = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        // Descriptors that only spare reads may hold the last the limit allows.
        if (keyboard < 0 && errno == EMFILE && release_spare_descriptors())
            keyboard = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        // In line mode a single key never shows: that is no keyboard to
        // wait on, and the wait must not last for ever.
        if (keyboard >= 0 && !enter_key_mode(keyboard)) {
            ::close(keyboard);
            keyboard = open_failed;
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
// any unread byte is a key press that counts.
bool console_key_waiting() {
    int fd = open_keyboard();
    int pending = 0;
    return fd >= 0 && ::ioctl(fd, FIONREAD, &pending) == 0 && pending > 0;
}

bool console_wait_input() {
    if (keyboard < 0) return false;
    struct pollfd p = {keyboard, POLLIN, 0};
    if (::poll(&p, 1, -1) != 1 || !(p.revents & (POLLHUP | POLLERR | POLLNVAL))) return true;
    // A terminal that has hung up will never deliver a key.
    let_hangup_event_arrive();
    return false;
}

// TCSANOW, never a flush: the key that ended the wait stays queued for
// whatever reads the terminal next.
void console_restore() {
    pthread_mutex_lock(&mode_lock);
    run_ending = true;
    if (mode_changed) ::tcsetattr(keyboard, TCSANOW, &saved_mode);
    mode_changed = false;
    pthread_mutex_unlock(&mode_lock);
}

}  // namespace wrap16::platform
