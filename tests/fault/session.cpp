#include "session.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "child_process.h"
#include "fault_kinds.h"
#include "temp_folder.h"
#include "text_file.h"

namespace wrap16::fault {

namespace {

constexpr auto time_limit = std::chrono::seconds(10);

void must(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

const std::string& temp_dir() { return test_temp::folder("wrap16-fault"); }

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
    process::Spec spec;
    spec.stdio[0] = in;
    spec.stdio[1] = out;
    spec.stdio[2] = err[1];
    spec.new_session = true;
    spec.env = {std::string(env_log) + "=" + log};
    if (!fault.empty()) spec.env.push_back(std::string(env_fault) + "=" + fault);
    if (other_program.empty()) {
        spec.argv = {WRAP16_FAULT_PROGRAM};
        spec.terminal = t.slave_name;  // the terminal the key wait polls
    } else {
        spec.argv = other_program;
        spec.env.push_back("WINEDEBUG=-all");  // wine's own notes would join the report
    }
    process::Child child(spec);
    ::close(in);
    ::close(out);
    ::close(err[1]);

    Outcome o;
    std::string echo;
    child.collect(err[0], o.err);
    child.collect(t.master, echo);
    // The key comes once the wait has begun: the terminal is out of its
    // line mode. No event tells of new settings: until then they are read
    // again at least every 10 ms.
    bool typed = s.key == Scenario::Key::Ahead;
    o.hung = !child.wait(time_limit, typed ? -1 : 10, [&] {
        if (!typed && !(t.settings().c_lflag & ICANON)) {
            t.type("x");
            typed = true;
        }
    });
    // Drained until the end of the data, or under wine until a quiet
    // second: wine's own services, started by the first run, keep the
    // pipes it inherited open long after the program is gone.
    child.forget(t.master);
    child.drain(1000);
    ::close(err[0]);
    if (s.out == Scenario::Out::File) o.out = read_text(out_file);
    o.status = child.status();
    o.mode_kept = same_settings(before, t.settings());
    o.fault = read_text(log);
    return o;
}

}  // namespace

void use_program(std::vector<std::string> command) { other_program = std::move(command); }

// The other program is wine: a run that wine failed to start is made again.
Outcome run_session(const Scenario& s, const std::string& fault) {
    const std::string what = other_program.empty() ? "" : other_program.back() + " (" + s.name + ", " + fault + ")";
    return process::retry_wine_start(
        what, [&](int) { return run_once(s, fault); },
        [](const Outcome& o, std::string& wine_said) {
            wine_said = o.err;
            return !other_program.empty() && wine_start::failed_to_start(o.out, o.err, o.status);
        });
}

}  // namespace wrap16::fault
