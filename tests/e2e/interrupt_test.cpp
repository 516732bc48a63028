// Console interrupts: Ctrl+C, Ctrl+\ and hang-ups as real signals and
// through a real terminal; and the line buffer under a memory limit.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "harness.h"
#include "report_check.h"
#include "terminal.h"

namespace e2e {
namespace {

std::string event(const char* word) {
    return std::string("runerr: error (200): program aborting due to ") + word + " event";
}

struct Interrupt {
    int signal;
    const char* word;
    int status;
};
const Interrupt interrupts[] = {{SIGINT, "control-C", 0}, {SIGQUIT, "control-BREAK", 1}, {SIGHUP, "window-CLOSE", 2}};

// Wine turns SIGINT into CTRL_C_EVENT; SIGQUIT and SIGHUP stay Unix signals.
bool wine_passes(const Interrupt& i) { return !under_wine() || i.signal == SIGINT; }

TEST(Interrupts, WhileAPipeReadIsBlocked) {
    for (const Interrupt& i : interrupts) {
        if (!wine_passes(i)) continue;
        Result r = run({.input = "5\n", .in = In::HeldPipe, .signal = i.signal,
                        .signal_when = "-32764\r\n" + prompt});
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, i.status) << i.word;
        EXPECT_TRUE(is_report(r.err, {event(i.word)})) << i.word;
        // The prompt stays open; nothing follows it on standard output.
        EXPECT_EQ(r.out, greeting + prompt + equation(" 32767 +     5 = -32764") + prompt);
    }
}

TEST(Interrupts, WhileAWriteIsBlockedOnAReaderThatStoppedReading) {
    std::string many;
    for (int i = 0; i < 20000; ++i) many += "5\n";
    for (const Interrupt& i : interrupts) {
        if (!wine_passes(i)) continue;
        Result r = run({.input = many + "0\n", .out = Out::StalledPipe, .signal = i.signal, .signal_after_ms = 500,
                        .timeout_seconds = 10});
        EXPECT_FALSE(r.timed_out) << i.word;
        EXPECT_EQ(r.status, i.status) << i.word;
        EXPECT_TRUE(is_report(r.err, {event(i.word)})) << i.word;
        // Every record that got out is whole.
        std::string records = r.out.substr(greeting.size());
        const std::string one = prompt + equation(" 32767 +     5 = -32764");
        for (std::size_t at = 0; at + one.size() <= records.size(); at += one.size())
            ASSERT_EQ(records.compare(at, one.size(), one), 0) << at;
    }
}

std::string read_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct TerminalCase {
    const char* key;
    const char* word;
    int status;
    bool at_prompt;  // else during the key wait
};

TEST(Interrupts, KeysAtTheTerminal) {
    const TerminalCase cases[] = {
        {"\x03", "control-C", 0, true},
        {"\x1c", "control-BREAK", 1, true},
        {"\x03", "control-C", 0, false},
        {"\x1c", "control-BREAK", 1, false},
    };
    for (const TerminalCase& c : cases) {
        // Wine's console maps Ctrl+C to CTRL_C_EVENT, but has no key for Ctrl+Break.
        if (under_wine() && c.status != 0) continue;
        std::string err = temp_path(std::string("tty-") + c.word + (c.at_prompt ? "-prompt" : "-wait") + ".err");
        // The shell outlives the interrupt (a trap, unlike an ignored
        // signal, is not handed on to the program).
        Terminal t("trap : INT QUIT; $0 2>" + err + "; s=$?; echo \"[status $s]\"; exit $s");
        struct termios before = t.settings();
        ASSERT_TRUE(t.wait_for(" Integer(2):"));
        if (!c.at_prompt) {
            t.type("0\r");
            ASSERT_TRUE(t.wait_for("Apasa orice tasta"));
        }
        t.type(c.key);
        ASSERT_TRUE(t.wait_for("[status " + std::to_string(c.status) + "]")) << t.screen();
        EXPECT_EQ(t.wait_exit(), c.status);
        EXPECT_TRUE(is_report(read_text(err), {event(c.word)})) << c.word;
        EXPECT_TRUE(same_settings(before, t.settings())) << c.word;
    }
}

TEST(Interrupts, TheTerminalHangsUp) {
    if (under_wine()) GTEST_SKIP() << "wine does not turn a terminal hang-up into CTRL_CLOSE_EVENT";
    for (bool at_prompt : {true, false}) {
        std::string err = temp_path(std::string("hangup-") + (at_prompt ? "prompt" : "wait") + ".err");
        std::string status = temp_path(std::string("hangup-") + (at_prompt ? "prompt" : "wait") + ".status");
        // The program itself leads the session, as under a terminal window.
        Terminal t("exec $0 2>" + err);
        ASSERT_TRUE(t.wait_for(" Integer(2):"));
        if (!at_prompt) {
            t.type("0\r");
            ASSERT_TRUE(t.wait_for("Apasa orice tasta"));
        }
        t.hang_up();
        EXPECT_EQ(t.wait_exit(), 2) << (at_prompt ? "at the prompt" : "during the key wait");
        EXPECT_TRUE(is_report(read_text(err), {event("window-CLOSE")}));
    }
}

TEST(MemoryLimit, ALineTooLongForTheBufferIsReported) {
    if (under_wine()) GTEST_SKIP() << "wine cannot start under an address-space limit";
#ifdef WRAP16_SANITIZED
    GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#endif
    std::string line(96 << 20, ' ');
    Result r = run({.input = line + "5\n", .memory_limit = 64 << 20});
    EXPECT_EQ(r.status, 98);
    EXPECT_TRUE(is_report(r.err, {"runerr: severe (98): cannot allocate memory for the file buffer - out of memory, "
                                  "unit -4, file CONIN$"}));
}

}  // namespace
}  // namespace e2e
