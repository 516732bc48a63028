#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/linux/system.h"

namespace wrap16::platform {

enum class LookKind : std::uint8_t { File, Pipe, Socket };

struct LookAhead {
    int fd;
    LookKind kind;
    char* window;  // taken on the first look, a byte more for the mark of copy_out
    bool packets;  // a packet-mode pipe: each read takes one packet whole
};

namespace {

// The pipe that tee(2) copies into; it is empty between looks, so it can be
// closed whenever its descriptors are wanted and opened again when needed.
int copy[2] = {-1, -1};

IoResult unsupported() { return {false, 0, error_peek_unsupported}; }
IoResult failed() { return {false, 0, static_cast<OsError>(errno)}; }

bool kind_of(int fd, LookKind& kind) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    if (has_file_position(st.st_mode)) kind = LookKind::File;
    else if (S_ISFIFO(st.st_mode)) kind = LookKind::Pipe;
    else if (S_ISSOCK(st.st_mode)) kind = LookKind::Socket;
    else return false;
    return true;
}

IoResult look_in_file(int fd, char* buffer, std::size_t size) {
    off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at < 0) return unsupported();
    for (;;) {
        ssize_t n = ::pread(fd, buffer, size, at);
        if (n >= 0) return {true, static_cast<std::size_t>(n), 0};
        if (errno != EINTR) return failed();
    }
}

// The copy keeps a packet-mode pipe's marks (O_DIRECT, set by its writer, unseen
// by the reader), and a read of packets stops at the first one's end. So a byte
// of ours goes behind the copy: a read that brings all of it read no packet.
// Otherwise only the first packet is in view, and it must be taken whole.
IoResult copy_out(LookAhead& a, std::size_t size) {
    if (size == 0) return {true, 0, 0};
    bool marked = ::write(copy[1], "", 1) == 1;
    std::size_t all = size + (marked ? 1 : 0), got = 0, first = 0;
    while (got < all) {
        ssize_t r = ::read(copy[0], a.window + got, all - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return failed();
        if (got == 0) first = static_cast<std::size_t>(r);
        got += static_cast<std::size_t>(r);
    }
    if (first < all) a.packets = true;
    return {true, a.packets ? first : size, 0};
}

// tee(2) copies what waits into a pipe of our own, read from there. Reading
// the copy never blocks: it holds only what tee put there.
IoResult look_in_pipe(LookAhead& a) {
    if (copy[0] < 0 && !private_pipe(copy)) return unsupported();
    for (;;) {
        ssize_t n = ::tee(a.fd, copy[1], look_ahead_window, 0);
        if (n >= 0) return copy_out(a, static_cast<std::size_t>(n));
        if (!call_again(a.fd, POLLIN)) return errno == EINVAL ? unsupported() : failed();
    }
}

IoResult look_in_socket(int fd, char* buffer, std::size_t size) {
    for (;;) {
        ssize_t n = ::recv(fd, buffer, size, MSG_PEEK);
        if (n >= 0) return {true, static_cast<std::size_t>(n), 0};
        if (!call_again(fd, POLLIN)) return errno == ENOTSOCK ? unsupported() : failed();
    }
}

IoResult look(LookAhead& a) {
    switch (a.kind) {
        case LookKind::File: return look_in_file(a.fd, a.window, look_ahead_window);
        case LookKind::Pipe: return look_in_pipe(a);
        case LookKind::Socket: return look_in_socket(a.fd, a.window, look_ahead_window);
    }
    return unsupported();
}

}  // namespace

bool release_spare_descriptors() {
    bool held = copy[0] >= 0 || copy[1] >= 0;
    for (int& end : copy) {
        if (end >= 0) ::close(end);
        end = -1;
    }
    return held;
}

LookAhead* open_look_ahead(Handle h) {
    LookKind kind;
    if (!kind_of(static_cast<int>(h), kind)) return nullptr;
    auto* a = static_cast<LookAhead*>(std::malloc(sizeof(LookAhead)));
    if (a) *a = {static_cast<int>(h), kind, nullptr, false};
    return a;
}

void close_look_ahead(LookAhead* a) {
    if (!a) return;
    std::free(a->window);
    std::free(a);
}

View peek(LookAhead* a) {
    if (!a->window && !(a->window = static_cast<char*>(std::malloc(look_ahead_window + 1)))) return {unsupported(), nullptr, false};
    IoResult r = look(*a);
    if (!r.ok || r.count == 0) return {r, nullptr, false};
    return {r, a->window, a->packets};
}

OsError skip(LookAhead* a, std::size_t count) {
    if (a->kind != LookKind::File) return error_peek_unsupported;
    if (::lseek(a->fd, static_cast<off_t>(count), SEEK_CUR) < 0) return static_cast<OsError>(errno);
    return 0;
}

}  // namespace wrap16::platform
