#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/linux/system.h"

namespace wrap16::platform {

OpenResult standard_output() { return {STDOUT_FILENO, 0}; }

// A non-blocking descriptor takes what it has room for: wait for more room
// and go on with the same bytes, so that a record is neither torn nor
// written twice.
OsError write_all(Handle h, const char* data, std::size_t size) {
    int fd = static_cast<int>(h);
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (call_again(fd, POLLOUT)) continue;
            OsError error = hang_up_or(fd, static_cast<OsError>(errno));
            // A closed descriptor is the invalid handle whose records are
            // dropped; one open for reading only is a write that failed.
            if (error == EBADF && ::fcntl(fd, F_GETFD) < 0) return error_invalid_handle;
            return error;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

}  // namespace wrap16::platform
