#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/linux/system.h"

namespace wrap16::platform {

OpenResult standard_input() { return {STDIN_FILENO, 0}; }

bool is_standard_input(Handle h) { return h == STDIN_FILENO; }

namespace {

// Each read takes one packet and drops what it has no room for. (A packet-mode
// pipe is marked so by its writer; the look-ahead finds it.)
bool delivers_packets(int fd, mode_t mode) {
    int type = 0;
    socklen_t length = sizeof type;
    return S_ISSOCK(mode) && ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type != SOCK_STREAM;
}

}  // namespace

FileKind file_kind(Handle h) {
    int fd = static_cast<int>(h);
    struct stat st;
    if (::fstat(fd, &st) != 0) return FileKind::Other;
    if (S_ISCHR(st.st_mode)) return FileKind::Character;
    if (has_file_position(st.st_mode)) return FileKind::Disk;
    if (delivers_packets(fd, st.st_mode)) return FileKind::Packet;
    return FileKind::Other;
}

IoResult read(Handle h, char* buffer, std::size_t size) {
    int fd = static_cast<int>(h);
    for (;;) {
        ssize_t n = ::read(fd, buffer, size);
        if (n > 0) return {true, static_cast<std::size_t>(n), 0};
        if (n < 0 && call_again(fd, POLLIN)) continue;
        OsError error = hang_up_or(fd, n < 0 ? static_cast<OsError>(errno) : 0);
        return {n == 0 && error == 0, 0, error};
    }
}

namespace {

// MSG_TRUNC: recv answers the whole packet's length, however little it takes.
IoResult packet_size(Handle h) {
    int fd = static_cast<int>(h);
    for (;;) {
        char byte;
        ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_TRUNC);
        if (n >= 0) return {true, static_cast<std::size_t>(n), 0};
        if (!call_again(fd, POLLIN)) return {false, 0, static_cast<OsError>(errno)};
    }
}

}  // namespace

IoResult (*const next_packet_size)(Handle h) = packet_size;

OsError seek_back(Handle h, std::size_t count) {
    if (::lseek(static_cast<int>(h), -static_cast<off_t>(count), SEEK_CUR) < 0)
        return static_cast<OsError>(errno);
    return 0;
}

}  // namespace wrap16::platform
