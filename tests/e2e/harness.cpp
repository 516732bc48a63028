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
#include "child_process.h"
#include "temp_folder.h"
#include "text_file.h"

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
    return test_temp::folder("wrap16-e2e") + "/" + name;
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
            in_fd = ::open(temp_path(".").c_str(), O_RDONLY | O_DIRECTORY);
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
    process::Spec spec{.argv = command,
                       .stdio = {in_fd, out_fd, r.err_to_out ? out_fd : err[1]},
                       .new_session = true};  // no controlling terminal: no console keyboard
    if (r.file_size_limit) spec.limits.push_back({RLIMIT_FSIZE, static_cast<rlim_t>(r.file_size_limit)});
    if (r.memory_limit) spec.limits.push_back({RLIMIT_AS, static_cast<rlim_t>(r.memory_limit)});
    if (under_wine()) spec.env.push_back("WINEDEBUG=-all");  // wine's own notes would join the report
    process::Child child(spec);
    for (int fd : {in_fd, out_fd, err[1]})
        if (fd >= 0) ::close(fd);

    Result result;
    child.collect(out_reader, result.out);
    // Held open and never read: the pipe stays full.
    if (!r.err_stuck) child.collect(err[0], result.err);
    if (in_writer >= 0) child.feed(in_writer, r.input, r.in != In::HeldPipe);
    // The program's waits, as /proc shows them.
    const pid_t pid = child.pid();
    const std::string task = blocked::task(pid);
    auto waits_to_read = [&] { return blocked::waits_on(pid, task, STDIN_FILENO, POLLIN); };
    auto waits_to_write = [&] { return blocked::waits_on(pid, task, STDOUT_FILENO, POLLOUT); };
    bool input_due = !r.input_late, output_read = !r.output_late, signalled = r.signal == 0;
    // Nothing but a look into /proc tells of the program's waits: where a
    // step waits for one, it is looked for at least every 10 ms.
    const bool looks = r.input_late || r.output_late || r.signal;
    result.timed_out = !child.wait(std::chrono::seconds(r.timeout_seconds), looks ? 10 : -1, [&] {
        child.hold_feed(!(input_due = input_due || waits_to_read()));
        // A stalled pipe is never read while the program runs: its writes wait.
        output_read = output_read || waits_to_write();
        child.hold(out_reader, r.out == Out::StalledPipe || !output_read);
        if (!signalled && (r.signal_when.empty() || result.out.find(r.signal_when) != std::string::npos) &&
            (r.out == Out::StalledPipe ? waits_to_write() : waits_to_read())) {
            ::kill(pid, r.signal);
            signalled = true;
        }
    });
    // Whatever is still in the pipes after the exit. A process that the
    // program's exit leaves behind may hold their write ends (wine starts
    // its services with the standard handles of the program that needed
    // them first): what has not come after a quiet second is not waited for.
    child.drain(1000);
    for (int fd : {out_reader, err[0]})
        if (fd >= 0) ::close(fd);
    if (r.out == Out::File) result.out = read_text(base + ".out");
    result.status = child.status();
    return result;
}

}  // namespace

Result run(const Run& r) {
    bool gave_up = false;
    Result x = process::retry_wine_start(
        windows_program, [&](int) { return run_once(r); },
        [](const Result& x, std::string& wine_said) {
            wine_said = x.err;
            return under_wine() && wine_start::failed_to_start(x.out, x.err, x.status);
        },
        &gave_up);
    if (gave_up) ADD_FAILURE() << "wine could not start the program " << wine_start::attempts << " times: " << x.err;
    return x;
}

const std::string greeting = " Introdu un Integer(2) pentru a fi adunat la 32767 (0 pt. Iesire)\r\n";
const std::string prompt = "\r\n Integer(2): ";
const std::string range_message = " * Eroare de plaja: -32768<= INTEGER(2) <= 32767\r\n\r\n";
const std::string closing_prompt = "\r\nApasa orice tasta\r\n";

std::string equation(const std::string& line) { return line + "\r\n"; }

std::string answers_of_five(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "5\n";
    return s + "0\n";
}

}  // namespace e2e
