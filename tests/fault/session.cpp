#include "session.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "fault_kinds.h"
#include "text_file.h"
#include "wine_start.h"

namespace wrap16::fault {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto time_limit = std::chrono::seconds(10);

void must(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

const std::string& temp_dir() {
    static const std::string dir = [] {
        char t[] = "/tmp/wrap16-fault-XXXXXX";
        must(::mkdtemp(t) != nullptr, "mkdtemp");
        return std::string(t);
    }();
    return dir;
}

int input_descriptor(const Scenario& s) {
    if (s.in == Scenario::In::File) {
        const std::string path = temp_dir() + "/input";
        int w = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        must(w >= 0 && ::write(w, s.input.data(), s.input.size()) == static_cast<ssize_t>(s.input.size()), "input");
        ::close(w);
        return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    // The answers are few: they all fit in the pipe or socket, whose writer
    // has finished.
    int p[2];
    if (s.in == Scenario::In::Socket) {
        must(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p) == 0, "socket");
        must(::write(p[1], s.input.data(), s.input.size()) == static_cast<ssize_t>(s.input.size()), "socket input");
        ::close(p[1]);
        return p[0];
    }
    must(::pipe2(p, O_CLOEXEC) == 0, "pipe");
    must(::write(p[1], s.input.data(), s.input.size()) == static_cast<ssize_t>(s.input.size()), "pipe input");
    ::close(p[1]);
    return p[0];
}

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

struct Terminal {
    int master = -1, slave = -1;
    std::string slave_name;
    Terminal() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        must(master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0, "pseudo-terminal");
        slave_name = ::ptsname(master);
        slave = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        must(slave >= 0, "terminal");
    }
    ~Terminal() {
        ::close(master);
        ::close(slave);
    }
    termios settings() const {
        termios t{};
        ::tcgetattr(slave, &t);
        return t;
    }
    void type(const char* keys) { must(::write(master, keys, std::strlen(keys)) >= 0, "typing"); }
};

std::vector<std::string> other_program;

[[noreturn]] void start_other_program(int in, int out, int err, const std::string& fault, const std::string& log) {
    ::setsid();
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (!fault.empty()) ::setenv(env_fault, fault.c_str(), 1);
    ::setenv(env_log, log.c_str(), 1);
    ::signal(SIGPIPE, SIG_DFL);
    ::setenv("WINEDEBUG", "-all", 1);  // wine's own notes would join the report
    std::vector<char*> argv;
    for (std::string& a : other_program) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

[[noreturn]] void start_program(const Terminal& t, int in, int out, int err, const std::string& fault,
                                const std::string& log) {
    ::setsid();
    int tty = ::open(t.slave_name.c_str(), O_RDWR);  // becomes the controlling terminal
    ::ioctl(tty, TIOCSCTTY, 0);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (tty > 2) ::close(tty);
    if (!fault.empty()) ::setenv(env_fault, fault.c_str(), 1);
    ::setenv(env_log, log.c_str(), 1);
    ::signal(SIGPIPE, SIG_DFL);
    ::execl(WRAP16_FAULT_PROGRAM, WRAP16_FAULT_PROGRAM, static_cast<char*>(nullptr));
    ::_exit(127);
}

Outcome run_once(const Scenario& s, const std::string& fault) {
    Terminal t;
    const termios before = t.settings();
    if (s.key == Scenario::Key::Ahead) t.type("x");
    const std::string log = temp_dir() + "/log";
    ::unlink(log.c_str());
    int in = input_descriptor(s);
    const std::string out_file = temp_dir() + "/out";
    int out = ::open(s.out == Scenario::Out::File ? out_file.c_str() : "/dev/full",
                     O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int err[2];
    must(::pipe2(err, O_CLOEXEC) == 0 && in >= 0 && out >= 0, "streams");
    pid_t pid = ::fork();
    must(pid >= 0, "fork");
    if (pid == 0 && !other_program.empty()) start_other_program(in, out, err[1], fault, log);
    if (pid == 0) start_program(t, in, out, err[1], fault, log);
    ::close(in);
    ::close(out);
    ::close(err[1]);

    Outcome o;
    int err_reader = err[0];
    bool typed = s.key == Scenario::Key::Ahead;
    const auto deadline = Clock::now() + time_limit;
    int status = 0;
    for (bool exited = false; !exited;) {
        std::vector<pollfd> p = {{t.master, POLLIN, 0}};
        if (err_reader >= 0) p.push_back({err_reader, POLLIN, 0});
        ::poll(p.data(), p.size(), 10);
        char buf[4096];
        if (p[0].revents & POLLIN) (void)!::read(t.master, buf, sizeof buf);  // the echo
        if (p.size() > 1 && p[1].revents) {
            ssize_t n = ::read(err_reader, buf, sizeof buf);
            if (n > 0) {
                o.err.append(buf, static_cast<std::size_t>(n));
            } else {
                ::close(err_reader);
                err_reader = -1;
            }
        }
        // The key comes once the wait has begun: the terminal is out of
        // its line mode.
        if (!typed && !(t.settings().c_lflag & ICANON)) {
            t.type("x");
            typed = true;
        }
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
        } else if (Clock::now() > deadline) {
            o.hung = true;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            exited = true;
        }
    }
    // Drained until the end of the data, or under wine until a quiet
    // second: wine's own services, started by the first run, keep the
    // pipes it inherited open long after the program is gone.
    if (err_reader >= 0) {
        char buf[4096];
        struct pollfd q = {err_reader, POLLIN, 0};
        for (ssize_t n = 1; n > 0 && ::poll(&q, 1, 1000) == 1;) {
            n = ::read(err_reader, buf, sizeof buf);
            if (n > 0) o.err.append(buf, static_cast<std::size_t>(n));
        }
        ::close(err_reader);
    }
    if (s.out == Scenario::Out::File) o.out = read_text(out_file);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    o.mode_kept = same_settings(before, t.settings());
    o.fault = read_text(log);
    return o;
}

}  // namespace

void use_program(std::vector<std::string> command) { other_program = std::move(command); }

// The other program is wine: a run that wine failed to start is made again.
Outcome run_session(const Scenario& s, const std::string& fault) {
    for (int attempt = 1;; ++attempt) {
        Outcome o = run_once(s, fault);
        if (other_program.empty() || attempt == wine_start::attempts ||
            !wine_start::failed_to_start(o.out, o.err, o.status))
            return o;
        wine_start::note_retry(other_program.back() + " (" + s.name + ", " + fault + ")", attempt, o.err);
    }
}

}  // namespace wrap16::fault
