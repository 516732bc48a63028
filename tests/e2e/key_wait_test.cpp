// The wait for a key press on the console keyboard, through a real
// pseudo-terminal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.h"
#include "report_lines.h"
#include "pause_gates.h"
#include "terminal.h"
#include "text_file.h"

namespace e2e {
namespace {

std::string answers(const std::string& data) {
    std::string path = temp_path("answers" + std::to_string(data.size()));
    EXPECT_TRUE(write_text(path, data)) << path;
    return path;
}

// After the program, the script shows the next byte the terminal gives.
const std::string then_show_next_key = "; echo \"[status $?]\"; dd bs=1 count=1 2>/dev/null | od -An -c";

TEST(KeyWait, EndsOnAKeyThatStaysUnreadAndUnechoed) {
    if (under_wine())
        GTEST_SKIP() << "wine's console does not pass key presses on a Unix terminal to PeekConsoleInputA "
                        "while standard input is redirected (the case with standard input on the terminal "
                        "is NumbersTypedAtTheTerminal)";
    std::string in = answers("5\n0\n");
    Terminal t("$0 < " + in + then_show_next_key);
    struct termios before = t.initial_settings();
    ASSERT_TRUE(t.wait_for("Apasa orice tasta"));
    // It waits for the key: blocked in a poll of the terminal, in the key mode.
    EXPECT_TRUE(t.wait_for_key_wait()) << "the program is not in its key wait:\n" << t.screen();
    t.type("x");
    ASSERT_TRUE(t.wait_for("[status 0]"));
    EXPECT_EQ(t.wait_exit(), 0);
    EXPECT_TRUE(same_settings(before, t.settings()));
    EXPECT_TRUE(t.wait_for("x\r\n")) << "the key was not left for the next reader";
    std::string screen = t.screen();
    std::string wait_part = screen.substr(screen.find("Apasa orice tasta"));
    wait_part = wait_part.substr(0, wait_part.find("[status"));
    EXPECT_EQ(wait_part.find('x'), std::string::npos) << "the key was echoed: " << screen;
}

TEST(KeyWait, AKeyTypedAheadEndsItAtOnce) {
    if (under_wine()) GTEST_SKIP() << "wine's console does not pass key presses on a Unix terminal to "
                                      "PeekConsoleInputA while standard input is redirected";
    std::string in = answers("0\n");
    // The script starts the program only once the gate, a named pipe, is
    // opened for writing, and the test opens it only once the key waits in
    // the terminal's queue.
    const std::string gate = temp_path("typed-ahead-gate");
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0) << gate;
    Terminal t(": <" + gate + "; $0 < " + in + then_show_next_key);
    struct termios before = t.initial_settings();
    t.type("q");
    // The terminal, in its line mode, echoes a key as it queues it.
    ASSERT_TRUE(t.wait_for("q"));
    ASSERT_EQ(t.program(), 0) << "the program started before the key came";
    // The open returns once the script has opened the gate for reading.
    int opened = ::open(gate.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(opened, 0) << gate;
    ::close(opened);
    ASSERT_TRUE(t.wait_for("[status 0]"));
    ASSERT_TRUE(t.wait_for("q\r\n"));
    EXPECT_EQ(t.wait_exit(), 0);
    EXPECT_TRUE(same_settings(before, t.settings()));
}

// Another program of the session (a pager the output is piped into, say)
// sets a mode of its own during the wait: the end of the wait leaves it.
struct ModeCase {
    const char* name;
    // Where the pausable program is held while the mode is set; none: the
    // program as it ships, in its wait.
    std::vector<std::string> pause;
};

const ModeCase mode_cases[] = {
    {"DuringTheWait", {}},
    // The one moment between the wait's setting of its mode and its reading
    // of it back: what is read back then is not ours. The first tcgetattr
    // saves the mode before ours.
    {"AsTheWaitReadsItsOwnBack", {"tcgetattr#2"}},
};

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class AModeAnotherProgramSets : public ::testing::TestWithParam<ModeCase> {};

TEST_P(AModeAnotherProgramSets, IsLeftAsItIs) {
    const ModeCase& c = GetParam();
    if (under_wine()) GTEST_SKIP() << "wine's console keeps a terminal mode of its own";
    if (!c.pause.empty() && pausable_program().empty()) GTEST_SKIP() << "the pausable program is the native build's";
    std::string in = answers("0\n");
    Gates gates(std::string("mode-") + c.name, c.pause);
    const std::string program = c.pause.empty() ? program_command().front() : pausable_program();
    Terminal t({"/bin/sh", "-c", "$0 < " + in + "; echo \"[status $?]\"", program}, gates.env());
    if (!c.pause.empty()) {
        ASSERT_TRUE(gates.reached(0));
    }
    ASSERT_TRUE(t.wait_for_settings(in_key_mode));
    struct termios theirs = t.settings();
    theirs.c_lflag &= ~static_cast<tcflag_t>(IEXTEN);
    theirs.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
    t.set_settings(theirs);
    if (!c.pause.empty()) gates.release(0);
    t.type("x");
    ASSERT_TRUE(t.wait_for("[status 0]"));
    EXPECT_EQ(t.wait_exit(), 0);
    EXPECT_TRUE(same_settings(theirs, t.settings())) << "the mode of the other program was overwritten";
}

INSTANTIATE_TEST_SUITE_P(KeyWait, AModeAnotherProgramSets, ::testing::ValuesIn(mode_cases),
                         [](const ::testing::TestParamInfo<ModeCase>& info) { return info.param.name; });

// A key that another reader of the terminal takes between the wait's look
// at the queue and its read of the key (the pause holds the wait there):
// the wait finds no key and goes on, and Ctrl+C still ends the run.
TEST(KeyWait, AKeyAnotherReaderTakesFirstLeavesTheWaitFreeToEnd) {
    if (pausable_program().empty()) GTEST_SKIP() << "the pausable program is the native build's";
    std::string in = answers("0\n");
    Gates gates("key-taken", {"read@tty#1"});
    // The trap keeps the script alive through Ctrl+C to tell the status.
    Terminal t({"/bin/sh", "-c", "trap : INT; $0 < " + in + "; echo \"[status $?]\"", pausable_program()},
               gates.env());
    ASSERT_TRUE(t.wait_for_settings(in_key_mode));
    t.type("x");
    ASSERT_TRUE(gates.reached(0)) << "the wait did not read the key";
    EXPECT_EQ(t.take_input(), "x");
    gates.release(0);
    t.type("\x03");
    EXPECT_TRUE(t.wait_for(report_lines::event("control-C")));
    EXPECT_TRUE(t.wait_for("[status 0]"));
    EXPECT_EQ(t.wait_exit(), 0);
}

TEST(KeyWait, NumbersTypedAtTheTerminal) {
    Terminal t("$0; echo \"[status $?]\"");
    ASSERT_TRUE(t.wait_for_start(" Integer(2):"));
    t.type("5\r");
    ASSERT_TRUE(t.wait_for("= -32764")) << t.screen();  // wine draws runs of blanks as cursor moves
    t.type("0\r");
    ASSERT_TRUE(t.wait_for("Apasa orice tasta"));
    t.type("\x1b[A");  // an arrow key
    ASSERT_TRUE(t.wait_for("[status 0]"));
    EXPECT_EQ(t.wait_exit(), 0);
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// A stage of a pipeline whose answers do not come from the terminal and
// whose output goes on down the pipeline leaves the terminal to the
// program that owns it; every other way of starting it still waits.
struct PipelineCase {
    const char* name;
    const char* command;  // $W the program, $A its answers ("0"), $L a file
    bool typed_answer;    // "0" is typed at its prompt
    bool waits;
};

const PipelineCase pipeline_cases[] = {
    {"AnswersFromAFileOutputToAPipe", "{ \"$W\" < \"$A\"; echo \"[status $?]\"; } | cat", false, false},
    // socat runs the command with its standard output on a socket.
    {"AnswersFromAFileOutputToASocket", "socat -u SYSTEM:'\"$W\" < \"$A\"; echo \"[status $?]\"' STDOUT", false,
     false},
    {"AnswersFromAFileOutputToTheTerminal", "\"$W\" < \"$A\"; echo \"[status $?]\"", false, true},
    {"AnswersFromAFileOutputToAFile", "\"$W\" < \"$A\" > \"$L\"; echo \"[status $?]\"", false, true},
    {"AnswersFromAPipeOutputToAFile", "cat \"$A\" | \"$W\" > \"$L\"; echo \"[status $?]\"", false, true},
    {"TypedAnswersOutputToAPipe", "{ \"$W\"; echo \"[status $?]\"; } | tee \"$L\"", true, true},
};

void PrintTo(const PipelineCase& c, std::ostream* os) { *os << c.name; }

class KeyWaitInAPipeline : public ::testing::TestWithParam<PipelineCase> {};

TEST_P(KeyWaitInAPipeline, WaitsOnlyWhereTheTerminalIsItsOwn) {
    if (under_wine()) GTEST_SKIP() << "the Windows console is only looked at, never put in another mode";
    const PipelineCase& c = GetParam();
    std::string a = answers("0\n"), l = temp_path(std::string("pipeline-") + c.name);
    Terminal t({"/bin/sh", "-c", c.command}, {"W=" + program_command().front(), "A=" + a, "L=" + l});
    struct termios before = t.initial_settings();
    if (c.typed_answer) {
        ASSERT_TRUE(t.wait_for(" Integer(2): "));
        t.type("0\r");
    }
    if (c.waits) {
        ASSERT_TRUE(t.wait_for_settings(in_key_mode)) << "the key wait did not take the terminal";
        t.type("x");
    }
    EXPECT_TRUE(t.wait_for("[status 0]")) << t.screen();
    EXPECT_EQ(t.wait_exit(), 0);
    EXPECT_TRUE(same_settings(before, t.settings()));
}

INSTANTIATE_TEST_SUITE_P(Stages, KeyWaitInAPipeline, ::testing::ValuesIn(pipeline_cases),
                         [](const ::testing::TestParamInfo<PipelineCase>& info) { return info.param.name; });

// An executable of that name in a folder of PATH, as a shell would find it.
bool on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');)
        if (::access(((folder.empty() ? "." : folder) + "/" + name).c_str(), X_OK) == 0) return true;
    return false;
}

// The program piped into a pager: the pager owns the terminal, saves its
// mode as it starts and puts it back as it quits. Were the program to set
// its key mode at that moment, the pager would put that back: the shell
// would be left without echo. Ten times, since the two race.
TEST(KeyWait, APagerItIsPipedIntoPutsBackTheTerminalsOwnMode) {
    if (under_wine()) GTEST_SKIP() << "the Windows console is only looked at, never put in another mode";
    if (!on_path("less")) GTEST_SKIP() << "no less";
    std::string a = answers("5\n0\n");
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Terminal t({"/bin/sh", "-c", "$0 < \"$A\" | less; echo \"[done]\"", program_command().front()},
                   {"A=" + a, "TERM=xterm", "LESS=", "LESSHISTFILE=-", "LESSKEY=/dev/null"});
        struct termios before = t.initial_settings();
        ASSERT_TRUE(t.wait_for("Apasa orice tasta")) << t.screen();
        t.type("q");
        ASSERT_TRUE(t.wait_for("[done]")) << t.screen();
        EXPECT_EQ(t.wait_exit(), 0);
        EXPECT_TRUE(same_settings(before, t.settings())) << "the pager put back a mode of the program's";
    }
}

}  // namespace
}  // namespace e2e
