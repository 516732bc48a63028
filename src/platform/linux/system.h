// What the files of the Linux layer share.
#pragma once

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

namespace wrap16::platform {

// Files whose reads can be looked at ahead with pread and given back by
// moving the file position.
inline bool has_file_position(mode_t mode) { return S_ISREG(mode) || S_ISBLK(mode) || S_ISDIR(mode); }

// After a call on fd failed: true to call again, when a signal cut it short or
// when fd is non-blocking (a shared description: its flags stay) and poll()
// has waited until it is ready or hung up. errno stays as the call set it.
inline bool call_again(int fd, short events) {
    if (errno == EINTR) return true;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    struct pollfd p = {fd, events, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    return true;
}

// The kernel tells only the session leader of a hang-up, and a hung-up
// terminal no longer answers isatty(): this asks what the file is.
inline bool terminal_hung_up(int fd) {
    struct pollfd p = {fd, POLLIN, 0};
    struct stat st;
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) && ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
}

// A descriptor the program opens for itself, moved to 3 or above: one of
// 0, 1 and 2 that was closed at start must stay closed in effect, or our
// keyboard or pipe would take the place of standard output or error.
inline int above_standard(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    int saved = errno;
    ::close(fd);
    errno = saved;
    return moved;
}

// A pipe of the program's own, both ends at 3 or above and non-blocking,
// or neither end (ends stays -1, -1).
inline bool private_pipe(int ends[2]) {
    int made[2];
    if (::pipe2(made, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    ends[0] = above_standard(made[0]);
    ends[1] = above_standard(made[1]);
    if (ends[0] >= 0 && ends[1] >= 0) return true;
    for (int i = 0; i < 2; ++i) {
        if (ends[i] >= 0) ::close(ends[i]);
        ends[i] = -1;
    }
    return false;
}

// error_hung_up when fd is a hung-up terminal and that is window-CLOSE (SIGHUP
// not inherited as ignored), even if SIGHUP never reaches us: a session leader
// that traps it keeps it. Else error.
OsError hang_up_or(int fd, OsError error);

// A hang-up of the terminal ends the run as window-CLOSE: SIGHUP was not
// inherited as ignored.
bool hang_up_ends_run();

// Closes descriptors that reading standard input holds only to go faster
// (they are opened again when next needed); false when there were none.
bool release_spare_descriptors();

// The key wait's terminal, driven by the signal code around job-control stops.
// The last two may run in a signal handler: async-signal-safe calls only, and
// their lock is only taken with every signal blocked on the taking thread.
void keyboard_begin();
// Runs stop(signal), the terminal given back before and taken again after,
// under one hold of the state lock: the waiting thread never sees half a stop.
void keyboard_stop(void (*stop)(int signal), int signal);
void keyboard_continued();
// The key wait's terminal hung up or its session is gone, and that is the
// run's window-CLOSE event.
bool keyboard_hung_up();
// From the SIGTTOU handler, with the signal's si_code: true when a change of
// the terminal's mode that only the foreground may make was under way, and
// the signal is taken as the kernel's refusal of it (or, sent by another
// process, kept to be sent again once the change is over).
bool keyboard_change_refused(int code);
// Catches SIGTTOU for keyboard_change_refused from now on; stops by SIGTTOU
// are taken as before.
void catch_terminal_refusals();

}  // namespace wrap16::platform
