// Looking ahead in standard input without taking anything from it, so that
// a line can be taken with one read of exactly its length.
#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/shared.h"

namespace wrap16::platform {

namespace {

enum class Kind : std::uint8_t { File, Pipe, Socket, None };

Kind kind_of(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return Kind::None;
    if (has_file_position(st.st_mode)) return Kind::File;
    if (S_ISFIFO(st.st_mode)) return Kind::Pipe;
    if (S_ISSOCK(st.st_mode)) return Kind::Socket;
    return Kind::None;
}

IoResult unsupported() { return {false, 0, error_peek_unsupported}; }
IoResult failed() { return {false, 0, static_cast<OsError>(errno)}; }

// A file: read at the current position, which does not move.
IoResult peek_file(int fd, char* buffer, std::size_t size) {
    off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0) return unsupported();
    for (;;) {
        ssize_t n = ::pread(fd, buffer, size, at);
        if (n >= 0) return {true, static_cast<std::size_t>(n), 0};
        if (errno != EINTR) return failed();
    }
}

// A pipe: tee(2) copies what waits in it into a pipe of our own, and the
// copy is read from there.
IoResult peek_pipe(int fd, char* buffer, std::size_t size) {
    static int copy[2] = {-1, -1};
    if (copy[0] < 0 && ::pipe2(copy, O_CLOEXEC) != 0) return unsupported();
    ssize_t n;
    while ((n = ::tee(fd, copy[1], size, 0)) < 0 && errno == EINTR) {
    }
    if (n < 0) return errno == EINVAL ? unsupported() : failed();
    std::size_t got = 0;
    while (got < static_cast<std::size_t>(n)) {
        ssize_t r = ::read(copy[0], buffer + got, static_cast<std::size_t>(n) - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return failed();
        got += static_cast<std::size_t>(r);
    }
    return {true, got, 0};
}

IoResult peek_socket(int fd, char* buffer, std::size_t size) {
    for (;;) {
        ssize_t n = ::recv(fd, buffer, size, MSG_PEEK);
        if (n >= 0) return {true, static_cast<std::size_t>(n), 0};
        if (errno == ENOTSOCK) return unsupported();
        if (errno != EINTR) return failed();
    }
}

}  // namespace

IoResult peek(Handle h, char* buffer, std::size_t size) {
    int fd = static_cast<int>(h);
    switch (kind_of(fd)) {
        case Kind::File: return peek_file(fd, buffer, size);
        case Kind::Pipe: return peek_pipe(fd, buffer, size);
        case Kind::Socket: return peek_socket(fd, buffer, size);
        default: return unsupported();
    }
}

}  // namespace wrap16::platform
