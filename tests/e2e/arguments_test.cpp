// The command line: --help and --version (and /? on Windows) answer on
// standard output and end without the dialogue; every other argument is
// ignored, as it always was.
#include <gtest/gtest.h>

#include <csignal>

#include "harness.h"
#include "version.h"

namespace e2e {
namespace {

// Lines end as the system's text files do: CR LF for the Windows program.
std::string text(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& line : lines) s += line + (under_wine() ? "\r\n" : "\n");
    return s;
}

std::string usage() {
    const bool windows = under_wine();
    std::vector<std::string> lines = {
        windows ? "Usage: wrap16 [/? | --help | --version]" : "Usage: wrap16 [--help | --version]",
        "",
        "Shows how a signed 16-bit integer overflows: reads integers from standard",
        "input, one per line, adds each to 32767 in 16-bit arithmetic and prints the",
        "equation. 0 ends the dialogue; then a key press ends the run.",
        "Any other argument is ignored.",
        "",
        windows ? "  /?, --help  print this text and end" : "  --help      print this text and end",
        "  --version   print the name and version and end",
        "",
    };
    if (windows) {
        lines.push_back("The manual tells the rest: wrap16.html, beside wrap16.exe");
    } else {
        lines.push_back("The manual tells the rest: man wrap16 once installed; in a build folder,");
        lines.push_back("man -l doc/wrap16.1");
    }
    return text(lines);
}

TEST(Arguments, AnsweredOrIgnored) {
    const std::string version = text({"wrap16 " WRAP16_VERSION});
    // The answers "5" and "0": a dialogue that ran shows its equation.
    const std::string dialogue = greeting + prompt + eq5 + prompt + closing_prompt;
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"--help"}, usage()},
        {{"--version"}, version},
        // The first that the program knows counts, wherever it stands.
        {{"x", "--version", "--help"}, version},
        {{"--help", "--version"}, usage()},
        // The Windows console's own way of asking; a file name on Linux.
        {{"/?"}, under_wine() ? usage() : dialogue},
        {{"-h"}, dialogue},
        {{"--HELP", "-V", "--versions", "help", ""}, dialogue},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& a : c.args) trace += " \"" + a + "\"";
        Result r = run({.input = "5\n0\n", .args = c.args});
        EXPECT_EQ(r.out, c.out) << trace;
        EXPECT_EQ(r.err, "") << trace;
        EXPECT_EQ(r.status, 0) << trace;
    }
}

// The answer that cannot be written is no success: a message on standard
// error and status 1; a reader that has gone ends the program by SIGPIPE,
// as a shell expects, where the system has the signal.
TEST(Arguments, AnswerThatCannotBeWritten) {
    for (const char* a : {"--help", "--version"}) {
        Result full = run({.input = "5\n0\n", .out = Out::Full, .args = {a}});
        EXPECT_EQ(full.err, under_wine() ? "wrap16: write error: No space left on device\r\n"
                                         : "wrap16: write error: No space left on device\n")
            << a;
        EXPECT_EQ(full.status, 1) << a;
        Result gone = run({.input = "5\n0\n", .out = Out::GonePipe, .args = {a}});
        if (under_wine()) {
            // The C runtime's word for a pipe being closed is its own.
            EXPECT_TRUE(gone.err.starts_with("wrap16: write error: ")) << a << ": " << gone.err;
            EXPECT_EQ(gone.status, 1) << a;
        } else {
            EXPECT_EQ(gone.err, "") << a;
            EXPECT_EQ(gone.status, 128 + SIGPIPE) << a;
        }
    }
}

}  // namespace
}  // namespace e2e
