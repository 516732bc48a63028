// Ctrl+C, Ctrl+Break and the close event reaching wrap16.exe in a console:
// at the number prompt, in the wait for a key, and in a console read.
#include <gtest/gtest.h>

#include "console_session.h"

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

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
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
    const std::string err = child.err();
    std::string message = std::string("runerr: error (200): program aborting due to ") + event_words[c.event] +
                          " event\r\nImage";
    EXPECT_EQ(err.rfind(message, 0), 0u) << err;
    EXPECT_EQ(count(err, "runerr: "), 1u) << err;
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
// Ctrl+C ends: the console runs each process's handler on a thread of its
// own, in no set order, so the read may find the pipe broken before the
// event comes. The event wins, every round.
TEST(ControlEvents, CtrlCThatEndsThePipesWriterWinsOverTheEndOfInput) {
    for (int round = 1; round <= 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Console console;
        Child child({.in = Std::WriterPipe});
        ASSERT_TRUE(child.wait_for_output(greeting_and_prompt)) << child.out() << child.err();
        forget_own_control_events();
        ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
        EXPECT_EQ(child.wait_exit(), 0);
        EXPECT_EQ(child.out(), greeting_and_prompt);
        const std::string err = child.err();
        EXPECT_EQ(err.rfind("runerr: error (200): program aborting due to control-C event\r\nImage", 0), 0u) << err;
        EXPECT_EQ(count(err, "runerr: "), 1u) << err;
        // This program's own copy has come: the next round's is its own.
        ASSERT_TRUE(own_control_event_reached());
    }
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
