/*
 * Starts a test's child process and watches it until it ends. The constructor forks, the child
 * sets itself up in become and execs, and the parent opens a pidfd so that the child's end can be
 * polled for like any other event. pump gathers the collected pipes, the fed descriptor, the pidfd
 * and the caller's extra descriptors into one poll, then reads into the sinks, writes the feed and
 * reaps the child. wait repeats pump until the end or the bound, and kill ends the child, or its
 * whole group when it leads one. status_ stays -1 until a waitpid in ended or kill reaps the
 * child.
 */
#include "child_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace process {

namespace {

// An exit with 3 gives 3; a death by SIGKILL (9) gives 137, as a shell reports it.
int status_of(int wait_status) {
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

// In the child, between the fork and the exec.
[[noreturn]] void become(const Spec& spec, const std::vector<char*>& argv) {
    // setsid comes before the open: only a session leader without a controlling terminal gets one
    // from TIOCSCTTY.
    if (spec.new_session || !spec.terminal.empty()) ::setsid();
    int tty = -1;
    if (!spec.terminal.empty()) {
        tty = ::open(spec.terminal.c_str(), O_RDWR);  // the first terminal a session leader opens
        ::ioctl(tty, TIOCSCTTY, 0);
    }
    for (const Limit& l : spec.limits) {
        const struct rlimit lim = {l.value, l.value};
        ::setrlimit(l.resource, &lim);
    }
    // Every child starts as a terminal's shell starts it: each signal at its
    // default and none blocked, however the suite itself was started (under
    // nohup, as a background job of a script). A test that wants a signal
    // ignored asks for it, as a user's shell would.
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const std::string& e : spec.env) {
        const std::size_t eq = e.find('=');
        ::setenv(e.substr(0, eq).c_str(), eq == std::string::npos ? "" : e.c_str() + eq + 1, 1);
    }
    // Each moved above the standard three first: a dup2 must not overwrite
    // a descriptor that another is still to be made from.
    int moved[3];
    // With stdio {1, 0, 2}, a dup2(1, 0) done first would replace descriptor 0 before it is copied
    // to 1; copies at 3 or above keep every source intact.
    for (int i = 0; i < 3; ++i) {
        const int from = spec.stdio[i] == the_terminal ? tty : spec.stdio[i];
        moved[i] = from >= 0 ? ::fcntl(from, F_DUPFD, 3) : -1;
    }
    for (int i = 0; i < 3; ++i) {
        if (moved[i] >= 0) {
            ::dup2(moved[i], i);
        } else {
            ::close(i);
        }
    }
    // This closes the copies in moved and every other inherited descriptor below 1024, so the
    // program sees only the three standard ones.
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

}  // namespace

Child::Child(const Spec& spec) {
    // words is a copy because argv needs non-const char pointers, and those must stay valid until
    // the exec in the child.
    std::vector<std::string> words = spec.argv;
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid_ == 0) become(spec, argv);
    // This matches the setsid condition in become, so kill signals -pid_, the group the child
    // leads.
    leads_group_ = spec.new_session || !spec.terminal.empty();
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    // The child is killed and reaped before the throw, because no destructor runs when a
    // constructor throws.
    if (pidfd_ < 0) {
        kill();
        throw std::runtime_error("pidfd_open: the end of the child could not be waited for");
    }
}

Child::~Child() {
    if (!ended()) kill();
    if (pidfd_ >= 0) ::close(pidfd_);
    close_feed();
}

void Child::collect(int fd, std::string& sink) {
    if (fd >= 0) streams_.push_back({fd, &sink});
}

void Child::hold(int fd, bool held) {
    for (Stream& s : streams_)
        if (s.fd == fd) s.held = held;
}

void Child::forget(int fd) {
    std::erase_if(streams_, [fd](const Stream& s) { return s.fd == fd; });
}

void Child::feed(int fd, std::string data, bool close_at_end) {
    close_feed();
    feed_fd_ = fd;
    feed_ = std::move(data);
    fed_ = 0;
    close_at_end_ = close_at_end;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Empty data is closed at once: pump polls the fed descriptor only while fed_ < feed_.size(),
    // so write_feed would never run to close it.
    if (feed_.empty() && close_at_end_) close_feed();
}

void Child::close_feed() {
    if (feed_fd_ >= 0) ::close(feed_fd_);
    feed_fd_ = -1;
}

void Child::read_from(Stream& s) {
    char buf[65536];
    const ssize_t n = ::read(s.fd, buf, sizeof buf);
    if (n > 0) {
        s.sink->append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        s.fd = -1;  // its end: forgotten below
    }
}

void Child::write_feed() {
    // A reader that has gone answers with SIGPIPE, which must not end the
    // test: blocked here, and taken back if it came.
    sigset_t pipe_signal, before;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
    const ssize_t n = ::write(feed_fd_, feed_.data() + fed_, feed_.size() - fed_);
    if (n > 0) fed_ += static_cast<std::size_t>(n);
    // On EPIPE the rest counts as written, and sigtimedwait with a zero timeout takes the pending
    // SIGPIPE, so restoring the mask does not deliver it.
    if (n < 0 && errno == EPIPE) {
        fed_ = feed_.size();
        const struct timespec now = {0, 0};
        (void)::sigtimedwait(&pipe_signal, nullptr, &now);
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (fed_ == feed_.size() && close_at_end_) close_feed();
}

void Child::pump(int timeout_ms, std::span<pollfd> extra) {
    std::vector<pollfd> p;
    for (const Stream& s : streams_)
        if (!s.held) p.push_back({s.fd, POLLIN, 0});
    const bool feeding = feed_fd_ >= 0 && fed_ < feed_.size() && !feed_held_;
    if (feeding) p.push_back({feed_fd_, POLLOUT, 0});
    if (status_ < 0) p.push_back({pidfd_, POLLIN, 0});
    const std::size_t first_extra = p.size();
    p.insert(p.end(), extra.begin(), extra.end());
    if (p.empty()) return;
    // On a timeout or an error nothing is read, and extra's revents are zeroed so the caller sees
    // no event.
    if (::poll(p.data(), p.size(), timeout_ms) <= 0) {
        for (pollfd& e : extra) e.revents = 0;
        return;
    }
    // i walks p in the order the entries were pushed (unheld streams, then the feed, then the
    // pidfd), so these conditions must match the ones above.
    std::size_t i = 0;
    for (Stream& s : streams_)
        if (!s.held && p[i++].revents) read_from(s);
    std::erase_if(streams_, [](const Stream& s) { return s.fd < 0; });
    if (feeding && p[i++].revents) write_feed();
    if (status_ < 0 && p[i++].revents) (void)ended();
    for (std::size_t k = 0; k < extra.size(); ++k) extra[k].revents = p[first_extra + k].revents;
}

bool Child::ended() {
    int st = 0;
    // With WNOHANG, waitpid returns 0 while the child runs; status_ is then left at -1.
    if (status_ < 0 && pid_ > 0 && ::waitpid(pid_, &st, WNOHANG) == pid_) status_ = status_of(st);
    return status_ >= 0;
}

bool Child::wait(Clock::duration bound, int turn_ms, const std::function<void()>& each_turn) {
    const auto deadline = Clock::now() + bound;
    for (;;) {
        if (each_turn) each_turn();
        if (ended()) return true;
        // The time left is rounded down to milliseconds: a bound of 10 s with a turn_ms of 100
        // gives pumps of 100 ms until the last part of the bound.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            kill();
            return false;
        }
        pump(turn_ms < 0 ? static_cast<int>(left) : std::min(turn_ms, static_cast<int>(left)));
    }
}

void Child::kill() {
    if (ended()) return;
    ::kill(leads_group_ ? -pid_ : pid_, SIGKILL);
    int st = 0;
    // The waitpid blocks, because after SIGKILL the child is sure to end.
    if (::waitpid(pid_, &st, 0) == pid_) status_ = status_of(st);
}

void Child::drain(int quiet_ms) {
    for (Stream& s : streams_) {
        ::fcntl(s.fd, F_SETFL, ::fcntl(s.fd, F_GETFL) | O_NONBLOCK);
        for (;;) {
            char buf[65536];
            const ssize_t n = ::read(s.fd, buf, sizeof buf);
            if (n > 0) {
                s.sink->append(buf, static_cast<std::size_t>(n));
                continue;
            }
            struct pollfd q = {s.fd, POLLIN, 0};
            // A stream stops at its end, at an error other than EAGAIN, when it is held (only what
            // is readable now), or after quiet_ms with no data.
            if (n == 0 || errno != EAGAIN || s.held || ::poll(&q, 1, quiet_ms) != 1) break;
        }
    }
    streams_.clear();
}

}  // namespace process
