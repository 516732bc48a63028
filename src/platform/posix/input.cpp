/*
 * Standard input here is always descriptor 0: it is classified by fstat, read with retries after
 * signals, and given back after a read by moving the file position.
 */
#include <cerrno>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/shared.h"

namespace wrap16::platform {

OpenResult standard_input() { return {STDIN_FILENO, 0}; }

bool is_standard_input(Handle h) { return h == STDIN_FILENO; }

FileKind file_kind(Handle h) {
    struct stat st;
    if (::fstat(static_cast<int>(h), &st) != 0) return FileKind::Other;
    if (S_ISCHR(st.st_mode)) return FileKind::Character;
    // Anything with a file position: its reads can be given back by seeking.
    if (has_file_position(st.st_mode)) return FileKind::Disk;
    return FileKind::Other;
}

namespace {

// (A hung-up terminal no longer answers isatty(): ask what the file is.)
bool terminal_hung_up(int fd) {
    struct pollfd p = {fd, POLLIN, 0};
    struct stat st;
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) && ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
}

}  // namespace

IoResult read(Handle h, char* buffer, std::size_t size) {
    int fd = static_cast<int>(h);
    for (;;) {
        ssize_t n = ::read(fd, buffer, size);
        if (n > 0) return {true, static_cast<std::size_t>(n), 0};
        if (n < 0 && errno == EINTR) continue;
        OsError error = n < 0 ? static_cast<OsError>(errno) : 0;
        // A read that ends or fails on a hung-up terminal first waits for the hang-up signal, so
        // that its event ends the run with its own report.
        if (terminal_hung_up(fd)) let_hangup_event_arrive();
        return {n == 0, 0, error};
    }
}

OsError seek_back(Handle h, std::size_t count) {
    // Moves count bytes back from the current position: after reading 5 bytes at position 12, the
    // position is 7 again.
    if (::lseek(static_cast<int>(h), -static_cast<off_t>(count), SEEK_CUR) < 0)
        return static_cast<OsError>(errno);
    return 0;
}

void yield_processor() { ::sched_yield(); }

}  // namespace wrap16::platform
