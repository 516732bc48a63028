// Every fault the runtime can meet, one row each: the report, the exit
// status and what standard output got. In every row there is exactly one
// report, every record written before the fault arrived whole, and the
// terminal is left as it was found.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sys/stat.h>

#include "blocked_call.h"
#include "harness.h"
#include "report_check.h"
#include "terminal.h"
#include "text_file.h"

namespace e2e {
namespace {

struct Outcome {
    std::string out, err;
    int status = -1;
    bool settings_kept = true;
};

// What a row takes from the process that runs the program, which some
// ways of running it cannot give.
enum class Needs {
    Nothing,
    AddressSpaceLimit,         // a small RLIMIT_AS
    NoEventThread,             // no thread can be started
    ClosedStandardDescriptor,  // a standard descriptor stays closed in the program
};

struct Row {
    const char* situation;
    std::function<Outcome()> run;
    int status;
    std::vector<std::string> report;  // its first lines; empty: no report at all
    std::function<bool(const std::string&)> out_ok;
    const char* not_under_wine = nullptr;  // why wine cannot show this row
    Needs needs = Needs::Nothing;
};

// strerror on Linux, FormatMessageA under wine.
std::string system_line(int error, const char* wine_text) {
    return report_lines::system_line(under_wine() ? wine_text : std::strerror(error));
}

Outcome process(const Run& r) {
    Result x = run(r);
    EXPECT_FALSE(x.timed_out);
    return {x.out, x.err, x.status};
}

// How the program is started at the terminal.
struct Launch {
    bool key_wait = false;       // the fault comes in the key wait, not at the number prompt
    bool answers_typed = true;   // false: the answer "0" comes from the program's own redirections
    bool leads_session = false;  // the program is the terminal's session leader (exec)
    // The shell's traps. A trap (unlike an ignored signal) is not handed on
    // to the program, so the shell outlives an interrupt and tells the
    // status; "trap '' HUP" hands on an ignored signal, as nohup does.
    std::string traps = "trap : INT QUIT";
    std::string wrapper;  // words before the program: limits, another user, a pipe into it
    // The program's redirections (and the traps): ERR stands for the
    // report's file, ANSWERS for a file that holds "0".
    std::string streams = "2>ERR";
};

void replace_all(std::string& s, const std::string& word, const std::string& by) {
    for (std::size_t at = s.find(word); at != std::string::npos; at = s.find(word, at + by.size()))
        s.replace(at, word.size(), by);
}

// At the terminal: answers typed, then the fault; the report goes to a file.
Outcome at_terminal(const std::string& name, const Launch& how, const std::function<void(Terminal&)>& fault) {
    std::string err = temp_path(name + ".err"), answers = temp_path(name + ".answers");
    EXPECT_TRUE(write_text(answers, "0\n")) << answers;
    std::string program = how.wrapper + "$0 " + how.streams;
    std::string traps = how.traps;
    for (std::string* words : {&program, &traps}) {
        replace_all(*words, "ERR", err);
        replace_all(*words, "ANSWERS", answers);
    }
    Terminal t(how.leads_session ? traps + "; exec " + program
                                 : traps + "; " + program + "; s=$?; echo \"[status $s]\"; exit $s");
    struct termios before = t.initial_settings();
    if (how.answers_typed) {
        EXPECT_TRUE(t.wait_for_start(" Integer(2):"));
        if (how.key_wait) {
            t.type("0\r");
            EXPECT_TRUE(t.wait_for("Apasa orice tasta"));
        }
    }
    // The fault must find the terminal in the key wait's mode.
    if (how.key_wait) {
        EXPECT_TRUE(t.wait_for_settings(in_key_mode));
    }
    fault(t);
    Outcome o;
    o.status = t.wait_exit();
    o.err = read_text(err);
    o.out = t.screen();
    // A terminal that hung up has no settings left to compare.
    o.settings_kept = t.hung_up() || same_settings(before, t.settings());
    return o;
}

auto press(const char* key) {
    return [key](Terminal& t) { t.type(key); };
}
void hang_up(Terminal& t) { t.hang_up(); }
auto send(int signal) {
    return [signal](Terminal& t) { ::kill(t.pid(), signal); };
}
// The standard descriptors closed at start are closed in the program while
// it waits for the key (none of its own took their place), then the key.
auto closed_stay_closed(std::vector<int> closed, const char* key) {
    return [=](Terminal& t) {
        pid_t program = t.program();
        EXPECT_NE(program, 0) << "no program under the script";
        for (int fd : closed) {
            struct stat st;
            std::string path = "/proc/" + std::to_string(program) + "/fd/" + std::to_string(fd);
            EXPECT_NE(::stat(path.c_str(), &st), 0) << "descriptor " << fd << " is open in the program";
        }
        t.type(key);
    };
}

// The process ignores the signal, as /proc tells of its dispositions.
// Under qemu-user they are the emulator's own: taken as ignored.
bool ignores(pid_t pid, int signal) {
    if (under_emulation()) return true;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigIgn:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

// A signal key that does not end the run: once the terminal has turned it
// into its signal, the program still ignores that signal and is blocked in
// its key wait; a key then ends it.
auto survives(const char* key, int signal) {
    return [key, signal](Terminal& t) {
        EXPECT_TRUE(t.type_signal_key(key)) << "the terminal did not signal the key";
        EXPECT_TRUE(t.wait_for_program([signal](pid_t program) { return ignores(program, signal); }))
            << "the program does not ignore signal " << signal;
        EXPECT_TRUE(t.wait_for_key_wait()) << "the run left its key wait";
        t.type("x");
    };
}

// No thread can be started: another user (a limit on root does not hold)
// whose limit on processes is 0.
const std::string no_threads = "setpriv --reuid=nobody --regid=nogroup --clear-groups prlimit --nproc=0 ";

// Records cut only between records: greeting, then whole prompt+line pairs.
bool whole_records(const std::string& out) {
    const std::string one = prompt + eq5;
    if (out.compare(0, greeting.size(), greeting) != 0) return false;
    std::size_t at = greeting.size();
    while (at + one.size() <= out.size() && out.compare(at, one.size(), one) == 0) at += one.size();
    // A prompt is a record of its own: the output may stop after one.
    return at == out.size() || out.substr(at) == "\r\n" || out.substr(at) == prompt;
}

auto exactly(std::string expected) {
    return [expected](const std::string& out) { return out == expected; };
}
bool anything(const std::string&) { return true; }
// The screen, for a program whose standard error or output is closed.
bool no_report_shown(const std::string& screen) { return screen.find("runerr") == std::string::npos; }
bool nothing_but_the_status(const std::string& screen) { return screen == "[status 0]\r\n"; }

const std::string eq_minus1 = equation(" 32767 -     1 =  32766");

std::vector<Row> rows() {
    const Run held_pipe{.input = "5\n", .in = In::HeldPipe, .signal_when = "-32764\r\n" + prompt};
    const Run stalled{.input = answers_of_five(20000), .out = Out::StalledPipe, .timeout_seconds = 10};
    auto with_signal = [](Run r, int s) {
        r.signal = s;
        return r;
    };
    const char* wine_signals = "wine turns only SIGINT into a console event";
    const char* wine_terminal = "wine does not turn a terminal hang-up into CTRL_CLOSE_EVENT";
    const char* wine_break = "wine's console has no Ctrl+Break key on a Unix terminal";
    const char* wine_unix = "Unix signals and their inherited dispositions are the Linux build's; under wine "
                            "they meet wine's own processes";
    const char* wine_no_threads = "wine cannot start a process without threads of its own";
    const char* wine_closed = "wine opens descriptors of its own in the places of closed standard ones";
    const std::string trapping_leader = "trap : INT QUIT HUP";
    auto stuck_err = [](Run r) {
        r.err_stuck = true;
        r.timeout_seconds = 10;
        return r;
    };
    const Launch key_wait{.key_wait = true};
    const Launch key_wait_leading{.key_wait = true, .leads_session = true};
    return {
        {"standard output on a full device", [] { return process({.input = "5\n0\n", .out = Out::Full}); }, 38,
         {system_line(ENOSPC, "Disk full."), severe(38)}, anything},
        {"standard output to a pipe whose reader has gone",
         [] { return process({.input = "5\n0\n", .out = Out::GonePipe}); }, 38,
         {system_line(EPIPE, "Pipe not connected."), severe(38)},
         anything},
        {"standard output closed", [] { return process({.input = "5\n0\n", .out = Out::Closed}); }, 0, {}, anything},
        {"standard output open for reading only", [] { return process({.input = "5\n0\n", .out = Out::ReadOnly}); },
         38, {system_line(EBADF, ""), severe(38)}, anything,
         "wine answers a write to a descriptor open for reading only with ERROR_INVALID_HANDLE, its word for "
         "EBADF, which a Windows program takes for a handle that is not there"},
        {"standard input an empty file", [] { return process({.input = ""}); }, 24,
         {severe(24)}, exactly(greeting + prompt)},
        {"standard input a file without a final LF", [] { return process({.input = "5\n-1"}); }, 24,
         {severe(24)},
         exactly(greeting + prompt + eq5 + prompt + eq_minus1 + prompt)},
        {"standard input a directory", [] { return process({.in = In::Directory}); }, 39,
         {system_line(EISDIR, "Invalid function."), severe(39)},
         exactly(greeting + prompt)},
        {"standard input a closed descriptor", [] { return process({.in = In::Closed}); }, 39,
         {system_line(EBADF, "Invalid function."), severe(39)},
         exactly(greeting + prompt)},
        {"standard input a pipe whose writer closes mid-line",
         [] { return process({.input = "5\n-1", .in = In::Pipe}); }, 24,
         {severe(24)},
         exactly(greeting + prompt + eq5 + prompt + eq_minus1 + prompt)},
        {"standard input a terminal that hangs up",
         [=] { return at_terminal("hangup-read", {.leads_session = true}, hang_up); }, 2, {event("window-CLOSE")}, anything,
         wine_terminal},
        // A record is read in pieces of a window: one larger than all the
        // memory the process may have is still answered.
        {"a record larger than the memory limit",
         [] { return process({.input = std::string(96 << 20, ' ').append("5\n"), .memory_limit = 64 << 20}); }, 24,
         {severe(24)}, exactly(greeting + prompt + eq5 + prompt),
         "wine cannot start under an address-space limit", Needs::AddressSpaceLimit},
        {"Ctrl+C while a pipe read waits", [=] { return process(with_signal(held_pipe, SIGINT)); }, 0,
         {event("control-C")}, exactly(greeting + prompt + eq5 + prompt)},
        {"Ctrl+\\ while a pipe read waits", [=] { return process(with_signal(held_pipe, SIGQUIT)); }, 1,
         {event("control-BREAK")}, exactly(greeting + prompt + eq5 + prompt), wine_signals},
        {"hang-up while a pipe read waits", [=] { return process(with_signal(held_pipe, SIGHUP)); }, 2,
         {event("window-CLOSE")}, exactly(greeting + prompt + eq5 + prompt), wine_signals},
        {"Ctrl+C at the number prompt", [=] { return at_terminal("ctrl-c-read", {}, press("\x03")); }, 0,
         {event("control-C")}, anything},
        {"Ctrl+\\ at the number prompt", [=] { return at_terminal("ctrl-break-read", {}, press("\x1c")); }, 1,
         {event("control-BREAK")}, anything, wine_break},
        {"Ctrl+C while a write waits for a reader that stopped reading",
         [=] { return process(with_signal(stalled, SIGINT)); }, 0, {event("control-C")}, whole_records},
        {"Ctrl+\\ while a write waits for a reader that stopped reading",
         [=] { return process(with_signal(stalled, SIGQUIT)); }, 1, {event("control-BREAK")}, whole_records,
         wine_signals},
        {"hang-up while a write waits for a reader that stopped reading",
         [=] { return process(with_signal(stalled, SIGHUP)); }, 2, {event("window-CLOSE")}, whole_records,
         wine_signals},
        {"Ctrl+C while waiting for the key", [=] { return at_terminal("ctrl-c-wait", key_wait, press("\x03")); }, 0,
         {event("control-C")}, anything},
        {"Ctrl+\\ while waiting for the key", [=] { return at_terminal("ctrl-break-wait", key_wait, press("\x1c")); }, 1,
         {event("control-BREAK")}, anything, wine_break},
        {"hang-up while waiting for the key", [=] { return at_terminal("hangup-wait", key_wait_leading, hang_up); }, 2,
         {event("window-CLOSE")}, anything, wine_terminal},
        // The session leader is a wrapper that traps SIGHUP (ssh -t host
        // script, script -c, expect): the kernel signals the hang-up to it
        // alone, and the program sees only the terminal hang up.
        {"hang-up at the number prompt, the session leader trapping SIGHUP",
         [=] { return at_terminal("hangup-read-trapped", {.traps = trapping_leader}, hang_up); }, 2,
         {event("window-CLOSE")}, anything, wine_terminal},
        {"hang-up while waiting for the key, the session leader trapping SIGHUP",
         [=] { return at_terminal("hangup-wait-trapped", {.key_wait = true, .traps = trapping_leader}, hang_up); }, 2,
         {event("window-CLOSE")}, anything, wine_terminal},
        // script(1) does not pass a closed window on as a hang-up: it hands
        // its child the end-of-file key, and at a prompt that is the end
        // of the input.
        // script itself dies of the hang-up: the program's own status is
        // kept in a file.
        {"the window closed at the number prompt, under script, which hands on an end of file",
         [=] {
             Outcome o = at_terminal("script-eof-read", {.leads_session = true, .wrapper = "script -qec \"",
                                     .streams = "2>ERR; echo \\$? >ERR.status\" /dev/null"}, hang_up);
             // The program may outlive script by a moment: its status is
             // waited for.
             const std::string status_file = temp_path("script-eof-read.err.status");
             EXPECT_TRUE(blocked::wait_until([&] { return !read_text(status_file).empty(); }));
             o.status = std::atoi(read_text(status_file).c_str());
             o.err = read_text(temp_path("script-eof-read.err"));
             return o;
         },
         24, {severe(24)}, anything, wine_unix},
        // A leader that hands SIGHUP on once the program has seen the
        // hang-up: when its report has begun (or it has ended). No event
        // tells of that: the file is looked at every 10 ms.
        {"hang-up while waiting for the key, the session leader forwarding SIGHUP late",
         [=] { return at_terminal("hangup-wait-forwarded", {.key_wait = true, .answers_typed = false,
                                  .traps = "trap 'until [ -s ERR ] || ! kill -0 $p 2>/dev/null; do sleep 0.01; done; "
                                           "kill -HUP $p' HUP",
                                  // A wait that the trap cut short (status above 128) is made again.
                                  .streams = "<ANSWERS 2>ERR & p=$!; wait $p; s=$?; "
                                             "[ $s -le 128 ] || { wait $p; s=$?; }; (exit $s)"},
                                 hang_up); },
         2, {event("window-CLOSE")}, anything, wine_terminal},
        // Descriptors closed at start stay closed: the report of Ctrl+C is
        // lost, and nothing of the program's reaches the terminal.
        {"Ctrl+C while waiting for the key, standard error closed, answers from a file",
         [=] { return at_terminal("closed-err-file", {.key_wait = true, .answers_typed = false,
                                  .streams = "<ANSWERS 2>&-"}, closed_stay_closed({2}, "\x03")); },
         0, {}, no_report_shown, wine_closed, Needs::ClosedStandardDescriptor},
        {"Ctrl+C while waiting for the key, standard error closed, answers from a pipe",
         [=] { return at_terminal("closed-err-pipe", {.key_wait = true, .answers_typed = false,
                                  .wrapper = "echo 0 | ", .streams = "2>&-"}, closed_stay_closed({2}, "\x03")); },
         0, {}, no_report_shown, wine_closed, Needs::ClosedStandardDescriptor},
        {"Ctrl+C while waiting for the key, standard output and error closed, answers from a file",
         [=] { return at_terminal("closed-out-err-file", {.key_wait = true, .answers_typed = false,
                                  .streams = "<ANSWERS >&- 2>&-"}, closed_stay_closed({1, 2}, "\x03")); },
         0, {}, nothing_but_the_status, wine_closed, Needs::ClosedStandardDescriptor},
        {"Ctrl+C while waiting for the key, standard output and error closed, answers from a pipe",
         [=] { return at_terminal("closed-out-err-pipe", {.key_wait = true, .answers_typed = false,
                                  .wrapper = "echo 0 | ", .streams = ">&- 2>&-"}, closed_stay_closed({1, 2}, "\x03")); },
         0, {}, nothing_but_the_status, wine_closed, Needs::ClosedStandardDescriptor},
        // No controlling terminal (a new session), standard input and output
        // on the terminal the user types on: the wait is for its keys.
        {"a key while waiting, the program in a session of its own (setsid)",
         [=] { return at_terminal("setsid-wait", {.key_wait = true, .wrapper = "setsid -w "}, press("x")); }, 0, {},
         anything, wine_unix},
        // Signals that end a process: the terminal mode back, then the
        // signal's own default action, so the parent sees what it expects.
        {"SIGTERM while waiting for the key",
         [=] { return at_terminal("term-wait", key_wait_leading, send(SIGTERM)); }, 128 + SIGTERM, {}, anything,
         wine_unix},
        {"SIGALRM while waiting for the key",
         [=] { return at_terminal("alrm-wait", key_wait_leading, send(SIGALRM)); }, 128 + SIGALRM, {}, anything,
         wine_unix},
        {"SIGUSR1 while waiting for the key",
         [=] { return at_terminal("usr1-wait", key_wait_leading, send(SIGUSR1)); }, 128 + SIGUSR1, {}, anything,
         wine_unix},
        {"SIGPROF while waiting for the key",
         [=] { return at_terminal("prof-wait", key_wait_leading, send(SIGPROF)); }, 128 + SIGPROF, {}, anything,
         wine_unix},
        {"SIGTERM at the number prompt",
         [=] { return at_terminal("term-read", {.leads_session = true}, send(SIGTERM)); }, 128 + SIGTERM, {},
         anything, wine_unix},
        // Signals inherited as ignored stay ignored.
        {"hang-up while waiting for the key, SIGHUP ignored as under nohup",
         [=] { return at_terminal("nohup-wait", {.key_wait = true, .leads_session = true, .traps = "trap '' HUP"},
                                 hang_up); },
         0, {}, anything, wine_unix},
        {"Ctrl+C while waiting for the key, SIGINT ignored",
         [=] { return at_terminal("ignored-int-wait", {.key_wait = true, .traps = "trap '' INT"},
                                  survives("\x03", SIGINT)); },
         0, {}, anything, wine_unix},
        {"Ctrl+\\ at the number prompt, SIGQUIT ignored",
         [=] { return at_terminal("ignored-quit-read", {.traps = "trap '' QUIT"}, [](Terminal& t) {
                      // Once the terminal has signalled the key, the program
                      // still waits in its read of the answer.
                      EXPECT_TRUE(t.type_signal_key("\x1c")) << "the terminal did not signal the key";
                      EXPECT_TRUE(t.wait_for_program([](pid_t program) {
                          return ignores(program, SIGQUIT) &&
                                 blocked::waits_on(program, blocked::task(program), STDIN_FILENO, POLLIN);
                      })) << "the run left its read of the answer, or does not ignore SIGQUIT";
                      t.type("0\r");
                      EXPECT_TRUE(t.wait_for_settings(in_key_mode));
                      t.type("x");
                  }); },
         0, {}, anything, wine_unix},
        // No event thread: the signals are caught where they land.
        {"Ctrl+C at the number prompt, no event thread",
         [=] { return at_terminal("nothread-ctrl-c-read", {.wrapper = no_threads}, press("\x03")); }, 0,
         {event("control-C")}, anything, wine_no_threads, Needs::NoEventThread},
        {"Ctrl+C while waiting for the key, no event thread",
         [=] { return at_terminal("nothread-ctrl-c-wait", {.key_wait = true, .wrapper = no_threads}, press("\x03")); },
         0, {event("control-C")}, anything, wine_no_threads, Needs::NoEventThread},
        {"Ctrl+\\ while waiting for the key, no event thread",
         [=] { return at_terminal("nothread-ctrl-break-wait", {.key_wait = true, .wrapper = no_threads},
                                 press("\x1c")); },
         1, {event("control-BREAK")}, anything, wine_no_threads, Needs::NoEventThread},
        {"hang-up while waiting for the key, no event thread",
         [=] { return at_terminal("nothread-hangup-wait", {.key_wait = true, .leads_session = true, .wrapper = no_threads},
                                 hang_up); },
         2, {event("window-CLOSE")}, anything, wine_no_threads, Needs::NoEventThread},
        {"SIGTERM while waiting for the key, no event thread",
         [=] { return at_terminal("nothread-term-wait", {.key_wait = true, .leads_session = true, .wrapper = no_threads},
                                 send(SIGTERM)); },
         128 + SIGTERM, {}, anything, wine_no_threads, Needs::NoEventThread},
        // A standard error whose reader stopped reading: the report is lost,
        // the run still ends, with its status.
        {"Ctrl+C while a pipe read waits, standard error stuck",
         [=] { return process(stuck_err(with_signal(held_pipe, SIGINT))); }, 0, {},
         exactly(greeting + prompt + eq5 + prompt)},
        {"standard output on a full device, standard error stuck",
         [] { return process({.input = "5\n0\n", .out = Out::Full, .err_stuck = true, .timeout_seconds = 10}); },
         38, {}, anything},
        {"Ctrl+C while a write waits for a reader that stopped reading, standard error stuck",
         [=] { return process(stuck_err(with_signal(stalled, SIGINT))); }, 0, {}, whole_records},
    };
}

class FaultMatrix : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FaultMatrix, EndsInItsDefinedWay) {
    const Row row = rows()[GetParam()];
    if (under_wine() && row.not_under_wine) GTEST_SKIP() << row.not_under_wine;
    if (under_emulation() && row.needs == Needs::ClosedStandardDescriptor)
        GTEST_SKIP() << "qemu-user opens descriptors of its own (the program's file) in the places of closed "
                        "standard ones";
    if (under_emulation() && (row.needs == Needs::AddressSpaceLimit || row.needs == Needs::NoEventThread))
        GTEST_SKIP() << "qemu-user needs address space and threads of its own, which this row's limit takes away";
#ifdef WRAP16_SANITIZED
    if (row.needs == Needs::AddressSpaceLimit) GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#endif
    Outcome o = row.run();
    EXPECT_EQ(o.status, row.status);
    if (row.report.empty()) {
        EXPECT_EQ(o.err, "");
    } else {
        EXPECT_TRUE(is_report(o.err, row.report));
        // Exactly one report: its message line stands once.
        const std::string& message = row.report.back();
        EXPECT_EQ(o.err.find(message), o.err.rfind(message));
    }
    EXPECT_TRUE(row.out_ok(o.out)) << "standard output:\n" << o.out;
    EXPECT_TRUE(o.settings_kept) << "the terminal settings changed";
}

std::string row_name(const ::testing::TestParamInfo<std::size_t>& info) {
    std::string name;
    bool upper = true;
    for (char c : std::string(rows()[info.param].situation)) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
            upper = false;
        } else {
            upper = true;
            if (c == '\\') name += "Backslash";
            if (c == '+') name += "Plus";
        }
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultMatrix, ::testing::Range<std::size_t>(0, rows().size()), row_name);

}  // namespace
}  // namespace e2e
