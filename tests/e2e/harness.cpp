#include "harness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

#include "blocked_call.h"
#include "text_file.h"
#include "wine_start.h"

namespace e2e {

namespace {

std::string windows_program;
bool emulated = false;

void must(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// data at offset, the bytes before it a hole that takes no room on the disk.
bool write_after_hole(const std::string& path, const std::string& data, long long offset) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool ok = fd >= 0 && ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) == offset &&
              ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    if (fd >= 0) ::close(fd);
    return ok;
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Fills a pipe up to its capacity; the writing end is left blocking.
void fill_pipe(int writer) {
    int flags = ::fcntl(writer, F_GETFL);
    ::fcntl(writer, F_SETFL, flags | O_NONBLOCK);
    const std::string block(4096, '#');
    while (::write(writer, block.data(), block.size()) > 0) {
    }
    ::fcntl(writer, F_SETFL, flags);
}

using Clock = std::chrono::steady_clock;

}  // namespace

void set_windows_program(const std::string& path) { windows_program = path; }

bool under_wine() { return !windows_program.empty(); }

// The launcher (tests/emulate.cpp) finds the emulator and the program in
// the environment, which every process between us and it hands on.
void set_emulated_program(const std::string& path, const std::string& emulator) {
    ::setenv("WRAP16_EMULATOR", emulator.c_str(), 1);
    ::setenv("WRAP16_EMULATED_PROGRAM", path.c_str(), 1);
    emulated = true;
}

bool under_emulation() { return emulated; }

std::vector<std::string> program_command() {
    if (under_wine()) return {"wine", windows_program};
    if (under_emulation()) return {WRAP16_EMULATE};
    return {WRAP16_PROGRAM};
}

std::string pausable_program() { return under_wine() || under_emulation() ? "" : WRAP16_PAUSABLE; }

std::string temp_path(const std::string& name) {
    static std::string dir = [] {
        char t[] = "/tmp/wrap16-e2e-XXXXXX";
        must(::mkdtemp(t) != nullptr, "mkdtemp");
        return std::string(t);
    }();
    return dir + "/" + name;
}

namespace {

Result run_once(const Run& r) {
    static int counter = 0;
    const std::string base = temp_path("run" + std::to_string(++counter));
    int in_fd = -1, in_writer = -1, out_fd = -1, out_reader = -1, err[2];
    switch (r.in) {
        case In::File:
            must(r.input_offset == 0 ? write_text(base + ".in", r.input)
                                     : write_after_hole(base + ".in", r.input, r.input_offset),
                 "the input file");
            in_fd = ::open((base + ".in").c_str(), O_RDONLY);
            must(::lseek(in_fd, static_cast<off_t>(r.input_offset), SEEK_SET) == r.input_offset, "lseek");
            break;
        case In::Pipe:
        case In::HeldPipe: {
            int p[2];
            must(::pipe(p) == 0, "pipe");
            in_fd = p[0];
            in_writer = p[1];
            break;
        }
        case In::Socket:
        case In::SeqPacket:
        case In::PacketPipe: {
            int p[2];
            int made = r.in == In::PacketPipe ? ::pipe2(p, O_DIRECT)
                                              : ::socketpair(AF_UNIX, r.in == In::Socket ? SOCK_STREAM : SOCK_SEQPACKET, 0, p);
            must(made == 0, "packet pipe or socket");
            in_fd = p[0];
            in_writer = p[1];
            break;
        }
        case In::NullDevice:
            in_fd = ::open("/dev/null", O_RDONLY);
            break;
        case In::ZeroDevice:
            in_fd = ::open("/dev/zero", O_RDONLY);
            break;
        case In::Directory:
            in_fd = ::open("/tmp", O_RDONLY | O_DIRECTORY);
            break;
        case In::Closed:
            break;
    }
    switch (r.out) {
        case Out::Pipe:
        case Out::GonePipe:
        case Out::StalledPipe: {
            int p[2];
            must(::pipe(p) == 0, "pipe");
            out_fd = p[1];
            out_reader = p[0];
            if (r.out == Out::GonePipe) {
                ::close(out_reader);
                out_reader = -1;
            }
            break;
        }
        case Out::File:
            out_fd = ::open((base + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            break;
        case Out::Full:
            out_fd = ::open("/dev/full", O_WRONLY);
            break;
        case Out::ReadOnly:
            out_fd = ::open("/dev/null", O_RDONLY);
            break;
        case Out::Closed:
            break;
    }
    must(::pipe(err) == 0, "pipe");
    if (r.nonblocking) {
        for (int fd : {in_fd, out_fd})
            if (fd >= 0) set_nonblocking(fd);
    }
    if (r.err_stuck) fill_pipe(err[1]);

    std::vector<std::string> command = program_command();
    command.insert(command.end(), r.args.begin(), r.args.end());
    if (!r.then.empty()) {
        // The shell hands on the program's status after the follow-up ran.
        command.insert(command.begin(), {"/bin/sh", "-c", "\"$@\"; s=$?; " + r.then + "; exit $s", "sh"});
    }
    pid_t pid = ::fork();
    must(pid >= 0, "fork");
    if (pid == 0) {
        ::setsid();  // no controlling terminal: no console keyboard
        if (r.file_size_limit) {
            struct rlimit lim = {static_cast<rlim_t>(r.file_size_limit), static_cast<rlim_t>(r.file_size_limit)};
            ::setrlimit(RLIMIT_FSIZE, &lim);
        }
        if (r.memory_limit) {
            struct rlimit lim = {static_cast<rlim_t>(r.memory_limit), static_cast<rlim_t>(r.memory_limit)};
            ::setrlimit(RLIMIT_AS, &lim);
        }
        ::signal(SIGPIPE, SIG_DFL);
        if (under_wine()) ::setenv("WINEDEBUG", "-all", 1);  // wine's own notes would join the report
        int fds[3] = {in_fd, out_fd, r.err_to_out ? out_fd : err[1]};
        for (int i = 0; i < 3; ++i) {
            if (fds[i] >= 0) {
                ::dup2(fds[i], i);
            } else {
                ::close(i);
            }
        }
        for (int fd = 3; fd < 1024; ++fd) ::close(fd);
        std::vector<char*> argv;
        for (std::string& a : command) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    for (int fd : {in_fd, out_fd, err[1]})
        if (fd >= 0) ::close(fd);

    Result result;
    std::size_t written = 0;
    if (in_writer >= 0) set_nonblocking(in_writer);
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::seconds(r.timeout_seconds);
    bool signalled = r.signal == 0;
    int err_reader = err[0];
    // Held open and never read: the pipe stays full.
    int stuck_reader = -1;
    if (r.err_stuck) std::swap(err_reader, stuck_reader);
    // The program's waits, as /proc shows them.
    const std::string task = blocked::task(pid);
    auto waits_to_read = [&] { return blocked::waits_on(pid, task, STDIN_FILENO, POLLIN); };
    auto waits_to_write = [&] { return blocked::waits_on(pid, task, STDOUT_FILENO, POLLOUT); };
    bool input_due = !r.input_late, output_read = !r.output_late;
    int status = 0;
    bool exited = false;
    while (!exited) {
        input_due = input_due || waits_to_read();
        output_read = output_read || waits_to_write();
        std::vector<pollfd> p;
        if (out_reader >= 0 && r.out != Out::StalledPipe && output_read) p.push_back({out_reader, POLLIN, 0});
        if (err_reader >= 0) p.push_back({err_reader, POLLIN, 0});
        if (in_writer >= 0 && written < r.input.size() && input_due) p.push_back({in_writer, POLLOUT, 0});
        // At most 10 ms to a turn: nothing but a look into /proc tells of
        // the program's waits, or of its end.
        ::poll(p.data(), p.size(), 10);
        for (pollfd& q : p) {
            if (!q.revents) continue;
            if (q.fd == in_writer) {
                ssize_t n = ::write(in_writer, r.input.data() + written, r.input.size() - written);
                if (n > 0) written += static_cast<std::size_t>(n);
                if (n < 0 && errno == EPIPE) written = r.input.size();
                continue;
            }
            char buf[65536];
            ssize_t n = ::read(q.fd, buf, sizeof buf);
            std::string& sink = q.fd == out_reader ? result.out : result.err;
            if (n > 0) {
                sink.append(buf, static_cast<std::size_t>(n));
            } else {
                ::close(q.fd);
                (q.fd == out_reader ? out_reader : err_reader) = -1;
            }
        }
        if (in_writer >= 0 && written == r.input.size() && r.in != In::HeldPipe) {
            ::close(in_writer);
            in_writer = -1;
        }
        const auto now = Clock::now();
        if (!signalled && (r.signal_when.empty() || result.out.find(r.signal_when) != std::string::npos) &&
            (r.out == Out::StalledPipe ? waits_to_write() : waits_to_read())) {
            ::kill(pid, r.signal);
            signalled = true;
        }
        if (::waitpid(pid, &status, WNOHANG) == pid) exited = true;
        if (!exited && now > deadline) {
            result.timed_out = true;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            exited = true;
        }
    }
    // Whatever is still in the pipes after the exit. A process that the
    // program's exit leaves behind may hold their write ends (wine starts
    // its services with the standard handles of the program that needed
    // them first): what has not come after a quiet second is not waited for.
    for (int* fd : {&out_reader, &err_reader}) {
        if (*fd < 0) continue;
        set_nonblocking(*fd);
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(*fd, buf, sizeof buf);
            if (n > 0) {
                (fd == &out_reader ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
                continue;
            }
            bool stalled = fd == &out_reader && r.out == Out::StalledPipe;
            struct pollfd q = {*fd, POLLIN, 0};
            if (n == 0 || errno != EAGAIN || stalled || ::poll(&q, 1, 1000) != 1) break;
        }
        ::close(*fd);
    }
    if (in_writer >= 0) ::close(in_writer);
    if (stuck_reader >= 0) ::close(stuck_reader);
    if (r.out == Out::File) result.out = read_text(base + ".out");
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace

Result run(const Run& r) {
    for (int attempt = 1;; ++attempt) {
        Result x = run_once(r);
        if (!under_wine() || !wine_start::failed_to_start(x.out, x.err, x.status)) return x;
        if (attempt == wine_start::attempts) {
            ADD_FAILURE() << "wine could not start the program " << attempt << " times: " << x.err;
            return x;
        }
        wine_start::note_retry(windows_program, attempt, x.err);
    }
}

const std::string greeting = " Introdu un Integer(2) pentru a fi adunat la 32767 (0 pt. Iesire)\r\n";
const std::string prompt = "\r\n Integer(2): ";
const std::string range_message = " * Eroare de plaja: -32768<= INTEGER(2) <= 32767\r\n\r\n";
const std::string closing_prompt = "\r\nApasa orice tasta\r\n";

std::string equation(const std::string& line) { return line + "\r\n"; }

}  // namespace e2e
