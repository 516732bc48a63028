#include "terminal.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "harness.h"

namespace e2e {

namespace {
using Clock = std::chrono::steady_clock;
}

Terminal::Terminal(const std::string& script) {
    std::vector<std::string> args = {"/bin/sh", "-c", script};
    // $0 is the program; under wine, "wine wrap16.exe" needs two words.
    std::vector<std::string> program = program_command();
    std::string joined;
    for (const std::string& p : program) joined += (joined.empty() ? "" : " ") + p;
    args.push_back(joined);
    start(args, {});
}

Terminal::Terminal(const std::vector<std::string>& argv, const std::vector<std::string>& env) { start(argv, env); }

void Terminal::start(std::vector<std::string> args, const std::vector<std::string>& env) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        throw std::runtime_error("no pseudo-terminal");
    std::string slave_name = ::ptsname(master_);
    slave_ = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::setsid();
        int tty = ::open(slave_name.c_str(), O_RDWR);  // becomes the controlling terminal
        ::ioctl(tty, TIOCSCTTY, 0);
        for (int i = 0; i < 3; ++i) ::dup2(tty, i);
        for (int fd = 3; fd < 1024; ++fd) ::close(fd);
        ::signal(SIGPIPE, SIG_DFL);
        if (under_wine()) ::setenv("WINEDEBUG", "-all", 1);
        for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
}

Terminal::~Terminal() {
    if (pid_ > 0 && status_ < 0) {
        // A hang-up first: it reaches the jobs of an interactive shell too,
        // which a kill of the shell's own group would leave behind.
        hang_up();
        if (wait_exit(2000) < 0) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
}

void Terminal::type(const std::string& keys) {
    // Wine's console puts the terminal in raw mode only once the program
    // reads; keys that come earlier are cooked by the terminal instead.
    if (under_wine()) drain(1000);
    if (::write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
        throw std::runtime_error("typing failed");
}

void Terminal::drain(int timeout_ms) {
    if (master_ < 0) {
        ::usleep(static_cast<useconds_t>(timeout_ms) * 1000);
        return;
    }
    struct pollfd p = {master_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) == 1 && (p.revents & POLLIN)) {
        char buf[4096];
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) screen_.append(buf, static_cast<std::size_t>(n));
    }
}

bool Terminal::wait_for(const std::string& marker, int timeout_ms, std::size_t from) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (screen_.size() < from || screen_.find(marker, from) == std::string::npos) {
        if (Clock::now() > deadline) return false;
        drain(10);
    }
    return true;
}

bool Terminal::wait_for_settings(bool (*test)(const struct termios&), int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!test(settings())) {
        if (Clock::now() > deadline) return false;
        drain(10);
    }
    return true;
}

// Asked on the master side: the slave is not this process's terminal.
pid_t Terminal::foreground_group() const {
    pid_t group = -1;
    if (master_ < 0 || ::ioctl(master_, TIOCGPGRP, &group) != 0) return -1;
    return group;
}

int Terminal::wait_exit(int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) != pid_) {
        if (Clock::now() > deadline) return -1;
        drain(10);
    }
    drain(50);
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
}

void Terminal::hang_up() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
}

struct termios Terminal::settings() const {
    struct termios t;
    std::memset(&t, 0, sizeof t);
    ::tcgetattr(slave_, &t);
    return t;
}

bool same_settings(const struct termios& a, const struct termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace e2e

namespace e2e {
bool in_key_mode(const struct termios& t) { return (t.c_lflag & (ICANON | ECHO)) == 0; }
}  // namespace e2e
