// Standard input and output on every kind of descriptor a parent may hand
// the program: non-blocking ones, packet input, a file-size limit, a
// terminal that hangs up mid-write, a tight descriptor limit.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <poll.h>

#include "blocked_call.h"
#include "harness.h"
#include "platform/platform.h"
#include "report_check.h"
#include "terminal.h"
#include "text_file.h"

namespace e2e {
namespace {

const std::string eq7 = equation(" 32767 +     7 = -32762");
const std::string eq_minus3 = equation(" 32767 -     3 =  32764");
// A function: the harness's texts are not built yet while this file's are.
std::string five_minus_three_zero() { return greeting + prompt + eq5 + prompt + eq_minus3 + prompt + closing_prompt; }

std::string answers_file(const std::string& name, const std::string& data) {
    std::string path = temp_path(name);
    EXPECT_TRUE(write_text(path, data)) << path;
    return path;
}

const char* in_name(In in) {
    switch (in) {
        case In::File: return "file";
        case In::Pipe: return "pipe";
        case In::Socket: return "socket";
        case In::SeqPacket: return "sequenced-packet socket";
        case In::PacketPipe: return "packet-mode pipe";
        default: return "other";
    }
}

TEST(Descriptors, NonBlockingInputWithLateAnswers) {
    for (In in : {In::Pipe, In::Socket}) {
        Result r = run({.input = "5\n-3\n0\n", .in = in, .nonblocking = true, .input_late = true});
        EXPECT_EQ(r.out, five_minus_three_zero()) << in_name(in);
        EXPECT_EQ(r.err, "") << in_name(in);
        EXPECT_EQ(r.status, 0) << in_name(in);
    }
}

// Each write of the input is one packet here, holding every line.
TEST(Descriptors, PacketInputWithSeveralLinesPerPacket) {
    if (under_wine())
        GTEST_SKIP() << "a Windows program meets no packet input: wine reads these descriptors a byte at a "
                        "time, and each read drops the rest of its packet";
    for (In in : {In::PacketPipe, In::SeqPacket}) {
        for (bool nonblocking : {false, true}) {
            Result r = run({.input = "5\n-3\n0\n", .in = in, .nonblocking = nonblocking, .input_late = true});
            EXPECT_EQ(r.out, five_minus_three_zero()) << in_name(in) << (nonblocking ? ", non-blocking" : "");
            EXPECT_EQ(r.err, "") << in_name(in);
            EXPECT_EQ(r.status, 0) << in_name(in);
        }
    }
}

TEST(Descriptors, NonBlockingOutputPipeWithALateReader) {
    std::string input, expected = greeting;
    for (int i = 0; i < 5000; ++i) {
        input += i % 2 ? "5\n" : "-3\n";
        expected += prompt + (i % 2 ? eq5 : eq_minus3);
    }
    input += "0\n";
    expected += prompt + closing_prompt;
    Result r = run({.input = input, .nonblocking = true, .output_late = true});
    EXPECT_TRUE(r.out == expected) << "standard output differs; " << r.out.size() << " bytes of " << expected.size();
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(Descriptors, FileSizeLimitOnTheOutputFile) {
    if (under_wine()) GTEST_SKIP() << "wine leaves SIGXFSZ at its default action: the limit kills wine itself";
    std::string input, expected = greeting;
    for (int i = 0; i < 100; ++i) {
        input += "5\n";
        expected += prompt + eq5;
    }
    Result r = run({.input = input + "0\n", .out = Out::File, .file_size_limit = 1024});
    EXPECT_EQ(r.status, 38);
    EXPECT_TRUE(is_report(r.err, {report_lines::system_line(std::strerror(EFBIG)), severe(38)}));
    EXPECT_EQ(r.out, expected.substr(0, 1024));
}

// Standard input a file positioned past 4 GiB, the bytes before a hole:
// offsets beyond 32 bits, also for a 32-bit program. What the program left
// unread is still there for the next reader.
TEST(Descriptors, InputFilePositionedPast4GiB) {
    Result r = run({.input = "5\n-3\n0\nafter\n", .then = "cat", .input_offset = (4LL << 30) + 1});
    EXPECT_EQ(r.out, five_minus_three_zero() + "after\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// A last line without an LF is a line whatever its length, also when it
// exactly fills a read (256 bytes: 255 blanks and "0").
TEST(Descriptors, UnterminatedLastLineOfAnyLength) {
    for (std::size_t length :
         std::initializer_list<std::size_t>{255, 256, 257, 4095, 4096, 4097, wrap16::platform::look_ahead_window}) {
        const std::string last = std::string(length - 1, ' ') + "0";
        for (bool after_a_line : {false, true}) {
            for (In in : {In::File, In::Pipe}) {
                Result r = run({.input = (after_a_line ? "7\n" : "") + last, .in = in});
                std::string trace = std::to_string(length) + (after_a_line ? " after a line, " : " alone, ") + in_name(in);
                EXPECT_EQ(r.out, greeting + prompt + (after_a_line ? eq7 + prompt : "") + closing_prompt) << trace;
                EXPECT_EQ(r.err, "") << trace;
                EXPECT_EQ(r.status, 0) << trace;
            }
        }
    }
}

// The program waits in a poll of its standard input, as it must once a
// read of a non-blocking descriptor finds nothing. Under wine the console
// reads the terminal for the program, and Terminal::type waits for it.
bool polls_its_input(const Terminal& t) {
    if (under_wine()) return true;
    return blocked::wait_until([&] {
        pid_t program = t.program();
        const blocked::Call c = blocked::call_of(blocked::task(program));
        return program && blocked::is_poll(c.number) && blocked::waits_on(program, blocked::task(program), 0, POLLIN);
    });
}

// Standard input, output and error share one non-blocking description of
// the terminal; answers are typed late: while the program waits for them.
TEST(Descriptors, NonBlockingTerminalWithLateAnswers) {
    Terminal t("perl -MFcntl -e 'fcntl(STDIN, F_SETFL, fcntl(STDIN, F_GETFL, 0) | O_NONBLOCK) or die; exec @ARGV' "
               "$0; echo \"[status $?]\"");
    ASSERT_TRUE(t.wait_for_start(" Integer(2):"));
    ASSERT_TRUE(polls_its_input(t)) << "the program does not wait for the first answer";
    t.type("5\r");
    ASSERT_TRUE(t.wait_for("= -32764")) << t.screen();
    ASSERT_TRUE(polls_its_input(t)) << "the program does not wait for the second answer";
    t.type("0\r");
    ASSERT_TRUE(t.wait_for("Apasa orice tasta"));
    t.type("x");
    ASSERT_TRUE(t.wait_for("[status 0]")) << t.screen();
    EXPECT_EQ(t.wait_exit(), 0);
}

// Waits until the program is blocked in a write to its standard output.
bool blocked_in_write(const Terminal& t) {
    return blocked::wait_until([&] {
        pid_t program = t.program();
        return program && blocked::waits_on(program, blocked::task(program), 1, POLLOUT);
    });
}

// The terminal hangs up while the program writes to it, as the screen is
// read or while the writes wait for a screen that is not: the run ends
// with the hang-up's own event, never with a write error, whether the
// program leads the session (and gets SIGHUP) or a leader that traps
// SIGHUP keeps it to itself.
TEST(Descriptors, HangUpWhileWritingToTheTerminal) {
    if (under_wine()) GTEST_SKIP() << "wine does not turn a terminal hang-up into CTRL_CLOSE_EVENT";
    const std::string in = answers_file("many-answers", answers_of_five(200000));
    const char* leaders[] = {"exec $0", "trap : HUP; $0"};
    int run = 0;
    for (const char* leader : leaders) {
        for (bool screen_read : {true, false}) {
            SCOPED_TRACE(std::string(leader) + (screen_read ? ", while the screen is read" : ", while the writes wait"));
            const std::string err = temp_path("hangup-write" + std::to_string(++run) + ".err");
            Terminal t(std::string(leader) + " <" + in + " 2>" + err);
            if (screen_read) {
                ASSERT_TRUE(t.wait_for(" = -32764"));
            } else {
                ASSERT_TRUE(blocked_in_write(t));
            }
            t.hang_up();
            EXPECT_EQ(t.wait_exit(), 2);
            EXPECT_TRUE(is_report(read_text(err), {event("window-CLOSE")}));
        }
    }
}

// Under `ulimit -n 6` with a piped answer, the signal thread's descriptor and
// the look-ahead's private pipe fill the limit: reading standard input must
// not hold the descriptor the keyboard needs, and the key wait still happens.
// (One stays free at the end, as LeakSanitizer needs one to read /proc.)
TEST(Descriptors, TightDescriptorLimitStillReachesTheKeyWait) {
    if (under_wine()) GTEST_SKIP() << "wine's console does not pass key presses on a Unix terminal to "
                                      "PeekConsoleInputA while standard input is redirected";
    Terminal t("printf '5\\n0\\n' | (ulimit -n 6; exec $0); echo \"[status $?]\"");
    struct termios before = t.initial_settings();
    ASSERT_TRUE(t.wait_for("Apasa orice tasta"));
    EXPECT_TRUE(t.wait_for_key_wait()) << "the wait was skipped:\n" << t.screen();
    t.type("x");
    ASSERT_TRUE(t.wait_for("[status 0]"));
    EXPECT_EQ(t.wait_exit(), 0);
    EXPECT_TRUE(same_settings(before, t.settings()));
}

}  // namespace
}  // namespace e2e
