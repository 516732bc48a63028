// A console event that meets another end of the run: the end of the input
// that the same Ctrl+C caused, and the output under way when it came.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "blocked_call.h"
#include "child_process.h"
#include "harness.h"
#include "pause_gates.h"
#include "report_check.h"
#include "terminal.h"
#include "text_file.h"

namespace e2e {
namespace {

// The main thread waits for the run's end on a lock (an event is on its
// way), or the program has ended.
bool waits_for_the_end_or_ended(const Terminal& t, pid_t program) {
    return blocked::wait_until([&] {
        return t.program() == 0 || blocked::is_lock_wait(blocked::call_of(blocked::task(program)).number);
    });
}

// The pipe's writer, in the program's foreground job, dies of the same
// Ctrl+C, so the read sees the end as the signal comes. The signal thread
// is held where the interrupt can be when the read sees the end: not yet
// taken (the thread is held at a continue before it), or taken and the run
// not yet claimed. The interrupt wins either way.
// The pipe's writer runs sleep, which takes the interrupt's default action:
// until it has been executed, the shell's trap (caught in the forked child
// too) would keep it alive through the Ctrl+C, and the read would never end.
bool writer_ready(pid_t program) {
    const pid_t group = ::getpgid(program);
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        if (pid == program || ::getpgid(pid) != group || read_text(entry.path() / "comm") != "sleep\n") continue;
        std::ifstream status(entry.path() / "status");
        unsigned long long caught = ~0ull, ignored = ~0ull;
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("SigCgt:", 0) == 0) caught = std::stoull(line.substr(7), nullptr, 16);
            if (line.rfind("SigIgn:", 0) == 0) ignored = std::stoull(line.substr(7), nullptr, 16);
        }
        const unsigned long long bit = 1ull << (SIGINT - 1);
        return !(caught & bit) && !(ignored & bit);
    }
    return false;
}

struct SignalThreadHeld {
    const char* where;
    int gate_signal;  // the signal whose taking the thread is held after
};
const SignalThreadHeld held_at[] = {
    {"before it takes the interrupt", SIGCONT},
    {"after it took the interrupt", SIGINT},
};

TEST(EventEnds, ControlCThatEndsTheWriterWinsOverTheEndOfInput) {
    if (pausable_program().empty()) GTEST_SKIP() << "the pausable program is the native build's";
    for (const SignalThreadHeld& held : held_at) {
        for (int round = 1; round <= 20; ++round) {
            SCOPED_TRACE(std::string(held.where) + ", round " + std::to_string(round));
            Gates gates("writer-ends-" + std::to_string(held.gate_signal) + "-" + std::to_string(round),
                        {"sigwait@" + std::to_string(held.gate_signal) + "#1"});
            // The trap keeps the script alive through Ctrl+C; its children
            // get the default action back.
            Terminal t({"/bin/sh", "-c", "trap : INT; sleep 1000 | $0; echo \"[status $?]\"", pausable_program()},
                       gates.env());
            ASSERT_TRUE(t.wait_for(" Integer(2): "));
            pid_t program = t.program();
            ASSERT_TRUE(
                t.wait_for_program([](pid_t p) { return blocked::waits_on(p, blocked::task(p), 0, POLLIN); }));
            ASSERT_TRUE(blocked::wait_until([&] { return writer_ready(program); }))
                << "the writer does not take the interrupt's default action";
            if (held.gate_signal == SIGCONT) {
                ASSERT_EQ(::kill(program, SIGCONT), 0);
                ASSERT_TRUE(gates.reached(0)) << "the signal thread did not take the continue";
            }
            ASSERT_TRUE(t.type_signal_key("\x03")) << "the terminal did not signal the key";
            if (held.gate_signal == SIGINT) {
                ASSERT_TRUE(gates.reached(0)) << "the signal thread did not take it";
            }
            ASSERT_TRUE(waits_for_the_end_or_ended(t, program));
            gates.release(0);
            ASSERT_TRUE(t.wait_for("[status ")) << t.screen();
            EXPECT_NE(t.screen().find(event("control-C")), std::string::npos) << t.screen();
            EXPECT_EQ(t.screen().find("end-of-file"), std::string::npos) << t.screen();
            EXPECT_TRUE(t.wait_for("[status 0]")) << t.screen();
            EXPECT_EQ(t.wait_exit(), 0);
        }
    }
}

// Where each record of a long dialogue ends in its output.
std::vector<std::size_t> record_ends(int answers) {
    std::vector<std::size_t> ends = {greeting.size()};
    auto add = [&](const std::string& record) { ends.push_back(ends.back() + record.size()); };
    for (int i = 0; i <= answers; ++i) {
        add("\r\n");
        add(" Integer(2): ");
        if (i < answers) add(eq5);
    }
    add("\r\n");
    add("Apasa orice tasta\r\n");
    return ends;
}

std::string long_dialogue(int answers) {
    std::string s = greeting;
    for (int i = 0; i < answers; ++i) s += prompt + eq5;
    return s + prompt + closing_prompt;
}

// The output stops at a known record (a pipe not read, full); SIGINT comes,
// and the report is held while it is built (the traceback's walk waits at a
// pause) as the pipe is read again: the record under way ends whole, and
// no other begins.
TEST(EventEnds, NoRecordBegunOnceTheEventIsTaken) {
    if (pausable_program().empty()) GTEST_SKIP() << "the pausable program is the native build's";
    constexpr int answers = 20000;
    const std::string in = temp_path("long-dialogue.in");
    ASSERT_TRUE(write_text(in, answers_of_five(answers)));
    Gates gates("report-held", {"backtrace#1"});
    int in_fd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC), out[2], err[2];
    ASSERT_GE(in_fd, 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    process::Child child({.argv = {pausable_program()},
                          .stdio = {in_fd, out[1], err[1]},
                          .new_session = true,
                          .env = gates.env()});
    for (int fd : {in_fd, out[1], err[1]}) ::close(fd);
    std::string out_text, err_text;
    child.collect(out[0], out_text);
    child.collect(err[0], err_text);
    const pid_t pid = child.pid();
    const std::string main_thread = blocked::task(pid);
    while (out_text.size() < 4096 && !child.ended()) child.pump(1000);
    child.hold(out[0], true);
    ASSERT_TRUE(blocked::wait_until([&] { return blocked::waits_on(pid, main_thread, STDOUT_FILENO, POLLOUT); }))
        << "the program does not wait to write";
    int queued = 0;
    ASSERT_EQ(::ioctl(out[0], FIONREAD, &queued), 0);
    const std::size_t written = out_text.size() + static_cast<std::size_t>(queued);
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    ASSERT_TRUE(gates.reached(0)) << "the report was not begun";
    // Read on until the main thread waits for the process's end: at once
    // after the record under way, or once it has written all it would.
    child.hold(out[0], false);
    while (!child.ended() && !blocked::is_signal_wait(blocked::call_of(main_thread).number)) child.pump(10);
    gates.release(0);
    ASSERT_TRUE(child.wait(std::chrono::seconds(30)));
    child.drain(1000);
    for (int fd : {out[0], err[0]}) ::close(fd);

    EXPECT_EQ(child.status(), 0);
    EXPECT_TRUE(is_report(err_text, {event("control-C")})) << err_text;
    const std::vector<std::size_t> ends = record_ends(answers);
    auto next_end = std::upper_bound(ends.begin(), ends.end(), written);
    ASSERT_NE(next_end, ends.end());
    EXPECT_LE(out_text.size(), *next_end) << "records written after the event: the output ends at byte "
                                          << out_text.size() << ", the record under way ended at " << *next_end;
    EXPECT_TRUE(std::binary_search(ends.begin(), ends.end(), out_text.size())) << "a record was cut";
    EXPECT_EQ(out_text, long_dialogue(answers).substr(0, out_text.size()));
}

}  // namespace
}  // namespace e2e
