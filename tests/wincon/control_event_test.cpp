// Ctrl+C, Ctrl+Break and the close event reaching wrap16.exe in a console:
// at the number prompt, in the wait for a key, and in a console read.
#include <gtest/gtest.h>

#include "console_session.h"
#include "crlf_lines.h"
#include "report_lines.h"
#include "traceback_layout.h"

namespace wincon {
namespace {

const std::string greeting_and_prompt =
    " Introdu un Integer(2) pentru a fi adunat la 32767 (0 pt. Iesire)\r\n\r\n Integer(2): ";

enum class Where {
    Prompt,       // blocked reading a pipe that never delivers
    KeyWait,      // answered 0 from a file, waiting for a key
    ConsoleRead,  // blocked reading the console itself
};
enum class How {
    Generated,  // GenerateConsoleCtrlEvent for the whole console
    Typed,      // Ctrl+C typed, with processed input on
    StandIn,    // the console's control routine run in the child
};

struct EventCase {
    const char* name;
    Where where;
    How how;
    DWORD event;
    bool new_process_group;  // started with Ctrl+C turned off
};

void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

const EventCase received_cases[] = {
    {"CtrlCGeneratedAtPrompt", Where::Prompt, How::Generated, CTRL_C_EVENT, false},
    {"CtrlCTypedAtPrompt", Where::Prompt, How::Typed, CTRL_C_EVENT, false},
    {"CtrlCGeneratedInKeyWait", Where::KeyWait, How::Generated, CTRL_C_EVENT, false},
    {"CtrlCTypedInKeyWait", Where::KeyWait, How::Typed, CTRL_C_EVENT, false},
    {"CtrlCGeneratedInConsoleRead", Where::ConsoleRead, How::Generated, CTRL_C_EVENT, false},
    {"CtrlCTypedInConsoleRead", Where::ConsoleRead, How::Typed, CTRL_C_EVENT, false},
    // Wine generates neither of these two: see WineStillCannotGenerateCtrlBreak.
    {"CtrlBreakStandInInKeyWait", Where::KeyWait, How::StandIn, CTRL_BREAK_EVENT, false},
    {"CloseStandInInKeyWait", Where::KeyWait, How::StandIn, CTRL_CLOSE_EVENT, false},
};

const EventCase unreceived_cases[] = {
    {"CtrlCGeneratedToNewGroup", Where::KeyWait, How::Generated, CTRL_C_EVENT, true},
    {"CtrlCTypedToNewGroup", Where::KeyWait, How::Typed, CTRL_C_EVENT, true},
};

const char* const event_words[] = {"control-C", "control-BREAK", "window-CLOSE"};

Launch launch_for(const EventCase& c) {
    Launch s;
    s.input = "0\r\n";
    s.in = c.where == Where::Prompt ? Std::Pipe : c.where == Where::ConsoleRead ? Std::Console : Std::File;
    s.new_process_group = c.new_process_group;
    return s;
}

void send(const EventCase& c, Console& console, const Child& child) {
    switch (c.how) {
        case How::Generated: ASSERT_TRUE(GenerateConsoleCtrlEvent(c.event, 0)); break;
        case How::Typed: console.write(ctrl_c_keys()); break;
        case How::StandIn: ASSERT_TRUE(stand_in_control_event(child, c.event)); break;
    }
}

// The event's report: its line, then a traceback that names the program.
testing::AssertionResult is_report(const std::string& err, const std::string& event) {
    const std::vector<std::string> lines = crlf_lines(err);
    auto fail = [&](const char* why) { return testing::AssertionFailure() << why << " in:\n" << err; };
    if (lines.empty() || lines[0] != report_lines::event(event))
        return fail("not the event's line");
    if (lines.size() < 3 || lines[1] != traceback_layout::header) return fail("no traceback header");
    std::size_t rows = lines.size();
    if (lines.back() == traceback_layout::broken_walk && lines[rows - 2].empty()) rows -= 2;
    bool names_program = false;
    for (std::size_t i = 2; i < rows; ++i) {
        if (!traceback_layout::is_row(lines[i])) return fail("not a row");
        names_program = names_program || traceback_layout::names_image(lines[i], "wrap16.exe");
    }
    return names_program ? testing::AssertionSuccess() : fail("no row names the program");
}

class ReceivedEvent : public testing::TestWithParam<EventCase> {};

TEST_P(ReceivedEvent, EndsTheRunWithOneReportAndTheEventCode) {
    const EventCase& c = GetParam();
    Console console;
    Child child(launch_for(c));
    const std::string& before = c.where == Where::KeyWait ? dialogue_of_zero : greeting_and_prompt;
    ASSERT_TRUE(child.wait_for_output(before)) << child.out() << child.err();
    send(c, console, child);
    EXPECT_EQ(child.wait_exit(), static_cast<long>(c.event));
    EXPECT_EQ(child.out(), before);
    EXPECT_TRUE(is_report(child.err(), event_words[c.event]));
    // With processed input on, the console raises the event instead of
    // queueing the key: it cannot also end the wait as a key press.
    if (c.how == How::Typed) {
        EXPECT_EQ(console.take_all(), std::vector<std::string>{});
    }
    // Wine's console keeps the read of a process that ended in it pending,
    // and that read would take the keys of the next test: give it its line.
    if (c.where == Where::ConsoleRead) console.write(typed_line(""));
}

INSTANTIATE_TEST_SUITE_P(Events, ReceivedEvent, testing::ValuesIn(received_cases),
                         [](const testing::TestParamInfo<EventCase>& info) { return std::string(info.param.name); });

// CREATE_NEW_PROCESS_GROUP turns Ctrl+C off in the new process, and a handler
// of its own does not turn it back on.
class UnreceivedEvent : public testing::TestWithParam<EventCase> {};

TEST_P(UnreceivedEvent, LeavesTheWaitGoingOn) {
    const EventCase& c = GetParam();
    Console console;
    Child child(launch_for(c));
    ASSERT_TRUE(child.wait_for_output(closing_prompt)) << child.out() << child.err();
    child.count_looks();
    forget_own_control_events();
    send(c, console, child);
    // The console sends Ctrl+C to all its processes at once, this one too:
    // once its own copy has come, the child's has been sent, and the child
    // must wait on, a whole turn of its wait and more. Nothing tells when
    // the child has dealt with the event, so the end tells too: a Ctrl+C it
    // took would end the run with its report, and the run must end on the
    // letter with none.
    ASSERT_TRUE(own_control_event_reached()) << "the console did not send Ctrl+C";
    EXPECT_TRUE(child.turned_and_waits_on(child.looks())) << "the wait ended on Ctrl+C";
    console.write(letter_z());
    EXPECT_EQ(child.wait_exit(), 0);
    EXPECT_EQ(child.out(), dialogue_of_zero);
    EXPECT_EQ(child.err(), "");
}

INSTANTIATE_TEST_SUITE_P(Events, UnreceivedEvent, testing::ValuesIn(unreceived_cases),
                         [](const testing::TestParamInfo<EventCase>& info) { return std::string(info.param.name); });

// The pipe's writer is another process of the console, which the same
// Ctrl+C ends. The console runs each process's handler on a thread of its
// own, in no set order. Here wrap16.exe's is held until the main thread,
// its read having found the pipe broken, first waits on anything (for an
// event on its way; or, where it does not wait, for its own report's
// write); that wait is held in turn until a report has begun (its
// traceback's first call). So the end of input is always seen first, and
// the event always comes while the main thread has not yet decided.
TEST(ControlEvents, CtrlCThatEndsThePipesWriterWinsOverTheEndOfInput) {
    constexpr int event_gate = 0, end_gate = 1;
    Console console;
    Child child({.in = Std::WriterPipe});
    ASSERT_TRUE(child.wait_for_output(greeting_and_prompt)) << child.out() << child.err();
    child.hold_control_events(event_gate);
    child.open_gate_on_call("SymGetOptions", end_gate);
    child.hold_calls("WaitForSingleObject", end_gate);
    child.open_gate_on_call("WaitForSingleObject", event_gate);
    forget_own_control_events();
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    EXPECT_EQ(child.wait_exit(), 0);
    EXPECT_EQ(child.out(), greeting_and_prompt);
    EXPECT_TRUE(is_report(child.err(), "control-C"));
    ASSERT_TRUE(own_control_event_reached());
}

// The records of a dialogue of answers of 1 up to the end of its input:
// the greeting, then for each answer the prompt's record break, the prompt
// and the equation, and the prompt that finds no answer.
std::vector<std::string> records_of_ones(int answers) {
    std::vector<std::string> records{" Introdu un Integer(2) pentru a fi adunat la 32767 (0 pt. Iesire)\r\n"};
    for (int i = 0; i < answers; ++i)
        records.insert(records.end(), {"\r\n", " Integer(2): ", " 32767 +     1 = -32768\r\n"});
    records.insert(records.end(), {"\r\n", " Integer(2): "});
    return records;
}

// How many records out holds whole, or -1 where it is not the records up
// to the end of one.
int whole_records(const std::string& out, const std::vector<std::string>& records) {
    std::string so_far;
    for (std::size_t n = 0;; so_far += records[n++]) {
        if (so_far == out) return static_cast<int>(n);
        if (n == records.size() || so_far.size() > out.size()) return -1;
    }
}

// How many records had begun when bytes of them were written.
int records_begun(std::size_t bytes, const std::vector<std::string>& records) {
    int n = 0;
    for (std::size_t end = 0; end < bytes; ++n) end += records[n].size();
    return n;
}

// The output is a pipe not read until a write waits on it; then Ctrl+C.
// The handler is held once it has taken the event (at the first call of
// its traceback), while the pipe is read until the dialogue's thread
// sleeps for good (no record may begin, or its input has ended); then the
// report follows. The record under way ends whole, and no other begins.
TEST(ControlEvents, CtrlCStopsTheOutputAtTheRecordUnderWay) {
    constexpr int answers = 1000;
    std::string ones;
    for (int i = 0; i < answers; ++i) ones += "1\r\n";
    Console console;
    Child child({.input = ones, .out = Std::Pipe});
    const std::size_t written = child.wait_for_blocked_output();
    ASSERT_GT(written, 0u) << child.err();
    const Child::Calls held = child.hold_calls("SymGetOptions");
    const Child::Calls stopped = child.count_calls("Sleep");
    forget_own_control_events();
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    ASSERT_TRUE(child.wait_for_call(held)) << child.err();
    ASSERT_TRUE(child.wait_for_call(stopped, true)) << child.err();
    child.open_gate();
    EXPECT_EQ(child.wait_exit(), 0);
    const std::vector<std::string> records = records_of_ones(answers);
    const int at_event = records_begun(written, records), out = whole_records(child.out(), records);
    EXPECT_GE(out, at_event);
    EXPECT_LE(out, at_event + 1) << "the event came at record " << at_event << " of " << records.size();
    EXPECT_TRUE(is_report(child.err(), "control-C"));
    ASSERT_TRUE(own_control_event_reached());
}

// The stand-in is there only because wine refuses these. When this fails,
// wine has learned them: send Ctrl+Break for real and drop the stand-in.
TEST(ControlEvents, WineStillCannotGenerateCtrlBreak) {
    EXPECT_FALSE(GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0));
    Console console;
    Child child({.input = "0\r\n", .new_process_group = true});
    ASSERT_TRUE(child.wait_for_output(closing_prompt));
    EXPECT_FALSE(GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, child.pid()));
    // Refused, it reached nobody: the run ends on a key, with no report.
    console.write(letter_z());
    EXPECT_EQ(child.wait_exit(), 0);
    EXPECT_EQ(child.err(), "");
}

}  // namespace
}  // namespace wincon
