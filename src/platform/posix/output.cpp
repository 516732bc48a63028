#include <cerrno>
#include <csignal>
#include <unistd.h>

#include "platform/platform.h"

namespace wrap16::platform {

OpenResult standard_output() {
    // A reader that has gone must show as EPIPE on the write, not kill us.
    std::signal(SIGPIPE, SIG_IGN);
    return {STDOUT_FILENO, 0};
}

OsError write_all(Handle h, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::write(static_cast<int>(h), data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return static_cast<OsError>(errno);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

void write_error(const char* data, std::size_t size) {
    (void)write_all(STDERR_FILENO, data, size);
}

}  // namespace wrap16::platform
