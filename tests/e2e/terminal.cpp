#include "terminal.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

#include "blocked_call.h"
#include "harness.h"

namespace e2e {

namespace {
using Clock = std::chrono::steady_clock;

// Ends every process left in a session: what outlives the terminal's shell
// (a job held at a pause gate whose test gave up, a job that ignores the
// hang-up) goes with it, so that no test leaves a process behind.
void end_session(pid_t session) {
    DIR* proc = ::opendir("/proc");
    if (!proc) return;
    while (const dirent* e = ::readdir(proc)) {
        const pid_t pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        if (blocked::stat_of(pid).session == session) ::kill(pid, SIGKILL);
    }
    ::closedir(proc);
}
}  // namespace

Terminal::Terminal(const std::string& script) {
    std::vector<std::string> args = {"/bin/sh", "-c", script};
    // $0 is the program; under wine, "wine wrap16.exe" needs two words.
    std::vector<std::string> program = program_command();
    std::string joined;
    for (const std::string& p : program) joined += (joined.empty() ? "" : " ") + p;
    args.push_back(joined);
    args_ = args;
    start();
}

Terminal::Terminal(const std::vector<std::string>& argv, const std::vector<std::string>& env)
    : args_(argv), env_(env) {
    start();
}

void Terminal::start() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        throw std::runtime_error("no pseudo-terminal");
    slave_name_ = ::ptsname(master_);
    slave_ = ::open(slave_name_.c_str(), O_RDWR | O_NOCTTY);
    initial_ = settings();
    packets_ = false;
    process::Spec spec{.argv = args_,
                       .stdio = {process::the_terminal, process::the_terminal, process::the_terminal},
                       .terminal = slave_name_};
    if (under_wine()) spec.env.push_back("WINEDEBUG=-all");
    spec.env.insert(spec.env.end(), env_.begin(), env_.end());
    child_ = std::make_unique<process::Child>(spec);
}

Terminal::~Terminal() { stop(); }

void Terminal::stop() {
    const pid_t session = child_ ? child_->pid() : 0;
    if (child_ && !ended()) {
        // A hang-up first: it reaches the jobs of an interactive shell too,
        // which a kill of the shell's own group would leave behind.
        hang_up();
        if (wait_exit(2000) < 0) child_->kill();
    }
    child_.reset();
    if (session > 0) end_session(session);
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    master_ = slave_ = -1;
}

bool Terminal::wait_for_start(const std::string& marker, int timeout_ms) {
    return process::retry_wine_start(
        "the program at a terminal",
        [&](int attempt) {
            if (attempt > 1) {
                stop();
                screen_.clear();
                start();
            }
            return wait_for(marker, timeout_ms);
        },
        [&](bool started, std::string& wine_said) {
            // The greeting is the program's first output: without it on the
            // screen, no byte of the program's came.
            bool program_wrote = screen_.find("Introdu") != std::string::npos;
            wine_said = screen_;
            return !started && under_wine() && !program_wrote && ended();
        });
}

namespace {

bool out_of_line_mode(const struct termios& t) { return (t.c_lflag & ICANON) == 0; }

int ms_until(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

void Terminal::type(const std::string& keys) {
    // Wine's console takes the terminal out of its line mode once the
    // program reads, and from then on holds every key for the program;
    // keys that come earlier are cooked by the terminal instead. Should
    // that never happen, the keys go all the same, and the test fails on
    // what the program then shows.
    if (under_wine()) (void)wait_for_settings(out_of_line_mode);
    if (::write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
        throw std::runtime_error("typing failed");
}

void Terminal::drain(int timeout_ms) {
    if (!child_) return;
    struct pollfd screen = {master_, POLLIN, 0};
    child_->pump(timeout_ms, master_ >= 0 ? std::span<pollfd>(&screen, 1) : std::span<pollfd>());
    if (screen.revents & POLLIN) {
        char buf[4096];
        ssize_t got = ::read(master_, buf, sizeof buf);
        if (got <= 0) return;
        if (!packets_) {
            screen_.append(buf, static_cast<std::size_t>(got));
        } else if (buf[0] == TIOCPKT_DATA) {
            screen_.append(buf + 1, static_cast<std::size_t>(got - 1));
        } else if (buf[0] & (TIOCPKT_FLUSHREAD | TIOCPKT_FLUSHWRITE)) {
            ++flushes_;
        }
    }
}

void Terminal::drain_until_quiet() {
    // What the script wrote last may still be on its way, and what it left
    // running (wine's console among them) may still write: only a quiet
    // 50 ms tells that nothing more comes.
    for (std::size_t seen = ~std::size_t{0}; seen != screen_.size();) {
        seen = screen_.size();
        drain(50);
    }
}

bool Terminal::wait_for(const std::string& marker, int timeout_ms, std::size_t from) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (screen_.size() < from || screen_.find(marker, from) == std::string::npos) {
        if (Clock::now() > deadline) return false;
        if (ended()) {
            drain_until_quiet();
            return screen_.size() >= from && screen_.find(marker, from) != std::string::npos;
        }
        drain(ms_until(deadline));
    }
    return true;
}

bool Terminal::ended() { return child_ && child_->ended(); }

bool Terminal::wait_for_program(const std::function<bool(pid_t program)>& holds, int timeout_ms) {
    bool gone = false;
    const bool held = blocked::wait_until([&] {
        // Read meanwhile: what shows after the wait answers the next step.
        drain(0);
        const pid_t program = this->program();
        if (program && holds(program)) return true;
        return gone = ended();
    }, timeout_ms);
    return held && !gone;
}

namespace {

bool stopped(pid_t pid) { return blocked::stat_of(pid).state == 'T'; }

}  // namespace

bool Terminal::wait_for_key_wait(int timeout_ms) {
    return wait_for_program([&](pid_t program) {
        // A stopped program still shows the poll it stopped in, and a shell's
        // line editor (ksh's, bash's) has no canonical mode and no echo either.
        if (!in_key_mode(settings()) || foreground_group() != ::getpgid(program) || stopped(program)) return false;
        const blocked::Call c = blocked::call_of(blocked::task(program));
        if (!blocked::is_poll(c.number)) return false;
        for (const pollfd& p : blocked::polled(program, c)) {
            // The keyboard is the controlling terminal opened by its name,
            // or a standard descriptor's terminal opened anew: this one.
            const std::string file = p.fd >= 0 && (p.events & POLLIN) ? blocked::file_of(program, p.fd) : "";
            if (file == "/dev/tty" || file == slave_name_) return true;
        }
        return false;
    }, timeout_ms);
}

bool Terminal::type_signal_key(const std::string& key, int timeout_ms) {
    if (!packets_) {
        int on = 1;
        if (::ioctl(master_, TIOCPKT, &on) != 0) throw std::runtime_error("no packet mode on the terminal");
        packets_ = true;
    }
    const std::size_t seen = flushes_;
    type(key);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (flushes_ == seen && Clock::now() <= deadline && master_ >= 0 && !ended()) drain(ms_until(deadline));
    if (flushes_ == seen && ended()) drain_until_quiet();
    return flushes_ > seen;
}

bool Terminal::wait_for_settings(bool (*test)(const struct termios&), int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!test(settings())) {
        if (Clock::now() > deadline) return false;
        // No event tells of new settings: they are read again after at
        // most 10 ms, the screen read meanwhile.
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
    while (!ended()) {
        if (Clock::now() > deadline) return -1;
        drain(ms_until(deadline));
    }
    drain_until_quiet();
    return child_->status();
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

void Terminal::set_settings(const struct termios& t) {
    if (::tcsetattr(slave_, TCSANOW, &t) != 0) throw std::runtime_error("tcsetattr");
}

std::string Terminal::take_input() {
    std::string taken;
    char buf[256];
    for (struct pollfd p = {slave_, POLLIN, 0}; ::poll(&p, 1, 0) == 1;) {
        ssize_t n = ::read(slave_, buf, sizeof buf);
        if (n <= 0) break;
        taken.append(buf, static_cast<std::size_t>(n));
    }
    return taken;
}

namespace {

// The program's own command, or under emulation the emulator's, whose
// command line names the program (the launcher replaces itself with it).
bool runs_the_program(pid_t pid) {
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> argv;
    for (std::string word; std::getline(cmdline, word, '\0');) argv.push_back(word);
    if (argv.empty()) return false;
    if (argv[0] == program_command().front() || argv[0] == pausable_program()) return true;
    const char* emulated = std::getenv("WRAP16_EMULATED_PROGRAM");
    return under_emulation() && emulated && std::find(argv.begin() + 1, argv.end(), emulated) != argv.end();
}

pid_t find_program(pid_t root) {
    if (runs_the_program(root)) return root;
    std::ifstream children("/proc/" + std::to_string(root) + "/task/" + std::to_string(root) + "/children");
    for (pid_t child; children >> child;)
        if (pid_t found = find_program(child)) return found;
    return 0;
}

}  // namespace

pid_t Terminal::program() const { return child_ ? find_program(child_->pid()) : 0; }

bool same_settings(const struct termios& a, const struct termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace e2e

namespace e2e {
bool in_key_mode(const struct termios& t) { return (t.c_lflag & (ICANON | ECHO)) == 0; }
}  // namespace e2e
