// Linked only into the fault build of the program, whose own objects reach
// the system through these __wrap_ functions (GNU ld --wrap). Every call is
// counted per kind; the chosen call fails as the system would fail it, and
// says so in the log, so that a sweep knows when it has passed the last one.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <iterator>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "fault_choice.h"
#include "fault_kinds.h"

namespace wrap16::fault {
namespace {

constinit FaultChoice<kinds> choice;
const char* log_path = nullptr;

// One entry of WRAP16_PAUSE.
struct Pause {
    std::string_view call, what;  // what: empty for any
    long target = 0;
    std::atomic<long> seen{0};
};
Pause pauses[8];
std::size_t pause_count = 0;
const char* pause_gates = nullptr;

// "call[@what]#N,...": the setting lives as long as the process.
void choose_pauses(const char* setting) {
    for (const char* p = setting; p && *p && pause_count < std::size(pauses);) {
        const char* end = std::strchr(p, ',');
        std::string_view entry(p, end ? static_cast<std::size_t>(end - p) : std::strlen(p));
        p = end ? end + 1 : nullptr;
        std::size_t hash = entry.find('#');
        if (hash == std::string_view::npos) continue;
        Pause& pause = pauses[pause_count++];
        std::string_view name = entry.substr(0, hash);
        std::size_t at = name.find('@');
        pause.call = name.substr(0, at);
        if (at != std::string_view::npos) pause.what = name.substr(at + 1);
        pause.target = std::strtol(entry.data() + hash + 1, nullptr, 10);
    }
}

// Before main: nothing of the program runs yet, and no other thread.
__attribute__((constructor)) void configure() {
    choice.choose(std::getenv(env_fault));
    log_path = std::getenv(env_log);
    choose_pauses(std::getenv(env_pause));
    pause_gates = std::getenv(env_pause_gates);
}

}  // namespace
}  // namespace wrap16::fault

extern "C" {
ssize_t __real_read(int, void*, size_t);
ssize_t __real_write(int, const void*, size_t);
ssize_t __real_pread(int, void*, size_t, off_t);
ssize_t __real_tee(int, int, size_t, unsigned);
ssize_t __real_recv(int, void*, size_t, int);
off_t __real_lseek(int, off_t, int);
int __real_fstat(int, struct stat*);
int __real_getsockopt(int, int, int, void*, socklen_t*);
pid_t __real_tcgetpgrp(int);
int __real_pipe2(int*, int);
int __real_open(const char*, int, ...);
int __real_ioctl(int, unsigned long, ...);
int __real_poll(struct pollfd*, nfds_t, int);
int __real_tcgetattr(int, struct termios*);
int __real_tcsetattr(int, int, const struct termios*);
int __real_sigaction(int, const struct sigaction*, struct sigaction*);
int __real_sigwaitinfo(const sigset_t*, siginfo_t*);
int __real_pthread_create(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
char* __real_strerror_r(int, char*, size_t);
int __real_backtrace(void**, int);
ssize_t __real_readlink(const char*, char*, size_t);
int __real_dladdr(const void*, Dl_info*);
void* __real_malloc(size_t);
void* __real_realloc(void*, size_t);
}

namespace wrap16::fault {
namespace {

// Plain system calls only: the program may be short of memory right now.
void record(std::size_t kind, long n, long detail) {
    if (!log_path) return;
    char line[128];
    char* p = line;
    std::memcpy(p, kinds[kind].name.data(), kinds[kind].name.size());
    p += kinds[kind].name.size();
    *p++ = ' ';
    put_number(p, n);
    *p++ = ' ';
    put_number(p, detail);
    *p++ = ' ';
    put_number(p, kinds[kind].error);
    *p++ = '\n';
    int fd = __real_open(log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    (void)!__real_write(fd, line, static_cast<std::size_t>(p - line));
    ::close(fd);
}

// True when this call of the kind is the one to fail; errno is then set.
bool fails(std::string_view name, long detail = 0) {
    std::size_t k = choice.index_of(name);
    long n = choice.count_call(k);
    if (n == 0) return false;
    record(k, n, detail);
    errno = kinds[k].error;
    return true;
}

bool pauses_at(std::string_view call) {
    for (std::size_t i = 0; i < pause_count; ++i)
        if (pauses[i].call == call) return true;
    return false;
}

// Waits at gate i until the test has opened it for writing and closed it.
void wait_at_gate(std::size_t i) {
    char path[512];
    std::snprintf(path, sizeof path, "%s/%zu", pause_gates ? pause_gates : ".", i);
    int fd = __real_open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char byte;
    for (ssize_t n = 1; n > 0 || (n < 0 && errno == EINTR);) n = __real_read(fd, &byte, 1);
    ::close(fd);
}

void pause_at(std::string_view call, std::string_view what) {
    int saved = errno;
    for (std::size_t i = 0; i < pause_count; ++i) {
        Pause& p = pauses[i];
        if (p.call == call && (p.what.empty() || p.what == what) && ++p.seen == p.target) wait_at_gate(i);
    }
    errno = saved;
}

}  // namespace
}  // namespace wrap16::fault

using wrap16::fault::fails;
using wrap16::fault::pause_at;
using wrap16::fault::pauses_at;

extern "C" {

ssize_t __wrap_read(int fd, void* b, size_t n) {
    if (pauses_at("read")) pause_at("read", ::isatty(fd) ? "tty" : "other");
    return fails("read", fd) ? -1 : __real_read(fd, b, n);
}
ssize_t __wrap_write(int fd, const void* b, size_t n) { return fails("write", fd) ? -1 : __real_write(fd, b, n); }
ssize_t __wrap_pread(int fd, void* b, size_t n, off_t at) {
    return fails("pread", fd) ? -1 : __real_pread(fd, b, n, at);
}
ssize_t __wrap_tee(int in, int out, size_t n, unsigned flags) {
    return fails("tee", in) ? -1 : __real_tee(in, out, n, flags);
}
ssize_t __wrap_recv(int fd, void* b, size_t n, int flags) {
    return fails("recv", fd) ? -1 : __real_recv(fd, b, n, flags);
}
off_t __wrap_lseek(int fd, off_t at, int whence) { return fails("lseek", fd) ? -1 : __real_lseek(fd, at, whence); }
int __wrap_fstat(int fd, struct stat* st) { return fails("fstat", fd) ? -1 : __real_fstat(fd, st); }
int __wrap_getsockopt(int fd, int level, int name, void* value, socklen_t* length) {
    return fails("getsockopt", fd) ? -1 : __real_getsockopt(fd, level, name, value, length);
}
pid_t __wrap_tcgetpgrp(int fd) { return fails("tcgetpgrp", fd) ? -1 : __real_tcgetpgrp(fd); }
int __wrap_pipe2(int* fds, int flags) { return fails("pipe2") ? -1 : __real_pipe2(fds, flags); }
// Both are variadic in the headers the program is compiled against.
int __wrap_open(const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(rest, mode_t) : 0;
    va_end(rest);
    pause_at("open", path);
    return fails("open") ? -1 : __real_open(path, flags, mode);
}
int __wrap_ioctl(int fd, unsigned long request, ...) {
    va_list rest;
    va_start(rest, request);
    void* arg = va_arg(rest, void*);
    va_end(rest);
    return fails("ioctl", fd) ? -1 : __real_ioctl(fd, request, arg);
}
int __wrap_poll(struct pollfd* p, nfds_t n, int timeout) {
    return fails("poll", n ? p[0].fd : -1) ? -1 : __real_poll(p, n, timeout);
}
int __wrap_tcgetattr(int fd, struct termios* t) {
    pause_at("tcgetattr", "");
    return fails("tcgetattr", fd) ? -1 : __real_tcgetattr(fd, t);
}
int __wrap_tcsetattr(int fd, int when, const struct termios* t) {
    pause_at("tcsetattr", (t->c_lflag & ICANON) ? "back" : "key");
    return fails("tcsetattr", (t->c_lflag & ICANON) ? 1 : 0) ? -1 : __real_tcsetattr(fd, when, t);
}
int __wrap_pthread_create(pthread_t* t, const pthread_attr_t* a, void* (*f)(void*), void* arg) {
    return fails("pthread_create") ? EAGAIN : __real_pthread_create(t, a, f, arg);
}
char* __wrap_strerror_r(int code, char* b, size_t n) {
    static char none[] = "";
    return fails("strerror_r", code) ? none : __real_strerror_r(code, b, n);
}
int __wrap_backtrace(void** frames, int n) {
    pause_at("backtrace", "");
    return fails("backtrace") ? 0 : __real_backtrace(frames, n);
}
ssize_t __wrap_readlink(const char* path, char* b, size_t n) {
    return fails("readlink") ? -1 : __real_readlink(path, b, n);
}
int __wrap_dladdr(const void* address, Dl_info* info) { return fails("dladdr") ? 0 : __real_dladdr(address, info); }
// The program is built with 64-bit file offsets: the headers name these
// calls with a 64 at the end. Both names count as one kind.
ssize_t __wrap_pread64(int fd, void* b, size_t n, off_t at) { return __wrap_pread(fd, b, n, at); }
off_t __wrap_lseek64(int fd, off_t at, int whence) { return __wrap_lseek(fd, at, whence); }
int __wrap_fstat64(int fd, struct stat* st) { return __wrap_fstat(fd, st); }
int __wrap_open64(const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(rest, mode_t) : 0;
    va_end(rest);
    return __wrap_open(path, flags, mode);
}

// Never made to fail: only a place to pause at.
int __wrap_sigaction(int signal, const struct sigaction* action, struct sigaction* old) {
    if (action && pauses_at("sigaction")) {
        char number[8];
        std::snprintf(number, sizeof number, "%d", signal);
        pause_at("sigaction", number);
    }
    return __real_sigaction(signal, action, old);
}
// Never made to fail: only a place to pause at, once a signal is taken.
int __wrap_sigwaitinfo(const sigset_t* set, siginfo_t* info) {
    int taken = __real_sigwaitinfo(set, info);
    if (taken > 0 && pauses_at("sigwait")) {
        char number[12];
        std::snprintf(number, sizeof number, "%d", taken);
        pause_at("sigwait", number);
    }
    return taken;
}
void* __wrap_malloc(size_t n) { return fails("malloc") ? nullptr : __real_malloc(n); }
void* __wrap_realloc(void* p, size_t n) { return fails("realloc") ? nullptr : __real_realloc(p, n); }

}  // extern "C"
