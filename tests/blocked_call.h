// What a process or one of its threads is blocked in, as /proc tells: how
// a test knows that the other side has begun to wait before it acts (types
// an answer, writes the next piece, sends a signal). No event tells of
// such a state, so wait_until reads it again, with a short pause, until it
// holds or a deadline passes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace blocked {

// The task of a process's main thread, or of one of its threads.
inline std::string task(pid_t pid) { return "/proc/" + std::to_string(pid); }
inline std::string task(pid_t pid, pid_t thread) { return task(pid) + "/task/" + std::to_string(thread); }

// The arguments are the host's: 64 bits wide under qemu-user on x86-64,
// also for a test built for a 32-bit processor.
struct Call {
    long number = -1;  // -1 while the task runs, outside any call, or gone
    std::uint64_t args[6] = {};
};

inline Call call_of(const std::string& task) {
    Call c;
    std::ifstream f(task + "/syscall");
    std::string word;
    if (!(f >> word) || word.find_first_not_of("0123456789") != std::string::npos) return c;
    c.number = std::stol(word);
    for (std::uint64_t& a : c.args) {
        if (!(f >> word)) return Call{};
        a = std::stoull(word, nullptr, 16);
    }
    return c;
}

// The numbers /proc gives. A test built for another processor runs under
// qemu-user, and /proc then tells the calls qemu makes on the machine's
// behalf: the host's numbers (the build says when the host is x86-64).
namespace sys {
#ifdef WRAP16_HOST_X86_64_SYSCALLS
constexpr long read = 0, write = 1, poll = 7, readv = 19, writev = 20, sendto = 44, recvfrom = 45, sendmsg = 46,
               recvmsg = 47, ppoll = 271, tee = 276, futex = 202, pause = 34, rt_sigsuspend = 130, select = 23,
               pselect6 = 270, wait4 = 61, waitid = 247;
#else
constexpr long read = SYS_read, write = SYS_write, readv = SYS_readv, writev = SYS_writev, sendto = SYS_sendto,
               recvfrom = SYS_recvfrom, sendmsg = SYS_sendmsg, recvmsg = SYS_recvmsg, ppoll = SYS_ppoll, tee = SYS_tee,
               futex = SYS_futex, rt_sigsuspend = SYS_rt_sigsuspend, waitid = SYS_waitid;
#ifdef SYS_wait4
constexpr long wait4 = SYS_wait4;
#else
constexpr long wait4 = -5;  // this processor has waitid alone
#endif
#ifdef SYS_poll
constexpr long poll = SYS_poll;
#else
constexpr long poll = -2;  // this processor has ppoll alone
#endif
#ifdef SYS_pause
constexpr long pause = SYS_pause;
#else
constexpr long pause = -3;  // this processor has rt_sigsuspend alone
#endif
constexpr long pselect6 = SYS_pselect6;
#ifdef SYS_select
constexpr long select = SYS_select;
#else
constexpr long select = -4;  // this processor has pselect6 alone
#endif
#endif
}  // namespace sys

inline bool is_poll(long n) { return n == sys::poll || n == sys::ppoll; }
// Waiting for a lock another thread holds.
inline bool is_lock_wait(long n) { return n == sys::futex; }
// Waiting for a signal only: the process waits for its end.
inline bool is_signal_wait(long n) { return n == sys::pause || n == sys::rt_sigsuspend; }
// A shell waiting for its foreground job: for a child's change, or for the
// SIGCHLD that tells of it.
inline bool is_child_wait(long n) { return n == sys::wait4 || n == sys::waitid || is_signal_wait(n); }
inline bool is_read(long n) {
    return n == sys::read || n == sys::readv || n == sys::recvfrom || n == sys::recvmsg || n == sys::tee;
}
// Waiting for input in any of the ways a shell's line editor may.
inline bool is_input_wait(long n) { return is_poll(n) || is_read(n) || n == sys::select || n == sys::pselect6; }
inline bool is_write(long n) {
    return n == sys::write || n == sys::writev || n == sys::sendto || n == sys::sendmsg;
}

// The open file a descriptor of the process stands for ("pipe:[4021]",
// "/dev/pts/3"); empty when it is closed.
inline std::string file_of(pid_t pid, long fd) {
    char target[256];
    ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd)).c_str(), target,
                           sizeof target);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// What /proc/PID/stat tells of a process after its name (which may hold
// spaces and parentheses): its state letter ('T' stopped, 'Z' a zombie),
// its parent, group and session. All 0 once the process is gone.
struct Stat {
    char state = 0;
    long parent = 0, group = 0, session = 0;
};

inline Stat stat_of(pid_t pid) {
    std::ifstream f(task(pid) + "/stat");
    std::string line;
    std::getline(f, line);
    const std::size_t close = line.rfind(')');
    Stat s;
    if (close == std::string::npos ||
        std::sscanf(line.c_str() + close + 1, " %c %ld %ld %ld", &s.state, &s.parent, &s.group, &s.session) != 4)
        return Stat{};
    return s;
}

// A number of the host's, from its bytes in the process's memory: under
// qemu-user on x86-64 the array a poll waits on is the host's, in its
// little-endian order, also for a test built for a big-endian processor.
template <typename T>
T host_number(const unsigned char* bytes) {
#ifdef WRAP16_HOST_X86_64_SYSCALLS
    std::uint64_t v = 0;
    for (std::size_t i = sizeof(T); i-- > 0;) v = v << 8 | bytes[i];
    return static_cast<T>(v);
#else
    T v;
    std::memcpy(&v, bytes, sizeof v);
    return v;
#endif
}

// The descriptors a poll waits on, read from the process's memory. A
// pollfd is an int and two shorts on every processor.
inline std::vector<pollfd> polled(pid_t pid, const Call& c) {
    constexpr std::size_t size = sizeof(pollfd);
    static_assert(size == 8);
    const std::size_t n = c.args[1] < 16 ? static_cast<std::size_t>(c.args[1]) : 16;
    std::vector<unsigned char> bytes(n * size);
    int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (mem < 0) return {};
    const auto want = static_cast<ssize_t>(bytes.size());
    const bool read = ::pread(mem, bytes.data(), bytes.size(), static_cast<off_t>(c.args[0])) == want;
    ::close(mem);
    if (!read) return {};
    std::vector<pollfd> fds(n);
    for (std::size_t i = 0; i < n; ++i) {
        fds[i].fd = host_number<int>(&bytes[i * size]);
        fds[i].events = host_number<short>(&bytes[i * size + 4]);
        fds[i].revents = host_number<short>(&bytes[i * size + 6]);
    }
    return fds;
}

// True when the task is blocked in a read (events POLLIN) or a write
// (POLLOUT) of the file that the process's descriptor fd stands for, or in
// a poll for that. The file, not the number: wine reads and writes the
// standard streams through duplicates of their descriptors.
inline bool waits_on(pid_t pid, const std::string& task, int fd, short events) {
    const Call c = call_of(task);
    if (c.number < 0) return false;
    const std::string file = file_of(pid, fd);
    if (file.empty()) return false;
    if (events == POLLIN ? is_read(c.number) : is_write(c.number))
        return file_of(pid, static_cast<long>(c.args[0])) == file;
    if (!is_poll(c.number)) return false;
    for (const pollfd& p : polled(pid, c))
        if (p.fd >= 0 && (p.events & events) && file_of(pid, p.fd) == file) return true;
    return false;
}

// Reads the state again every millisecond until it holds; false once
// timeout_ms has passed without it.
inline bool wait_until(const std::function<bool()>& holds, int timeout_ms = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!holds()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // no event tells of the state: read it again
    }
    return true;
}

}  // namespace blocked
