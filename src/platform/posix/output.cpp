#include <cerrno>
#include <csignal>
#include <poll.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/shared.h"

namespace wrap16::platform {

OpenResult standard_output() {
    // A reader that has gone must show as EPIPE on the write, and a file
    // grown to its size limit as EFBIG, not kill us.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    return {STDOUT_FILENO, 0};
}

namespace {

// A non-blocking descriptor takes what it has room for: wait for more room
// (at most wait_ms each time, -1 for no bound) and go on with the same
// bytes, so that a record is neither torn nor written twice.
OsError write_waiting(int fd, const char* data, std::size_t size, int wait_ms) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (would_block(errno) && wait_until_ready(fd, POLLOUT, wait_ms)) continue;
            OsError error = static_cast<OsError>(errno);
            if (terminal_hung_up(fd)) let_hangup_event_arrive();
            return error;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

// A report must not hold the end of the run on a standard error whose
// reader has stopped.
constexpr int error_wait_ms = 250;

}  // namespace

OsError write_all(Handle h, const char* data, std::size_t size) {
    return write_waiting(static_cast<int>(h), data, size, -1);
}

void write_error(const char* data, std::size_t size) {
    (void)write_waiting(STDERR_FILENO, data, size, error_wait_ms);
}

}  // namespace wrap16::platform
