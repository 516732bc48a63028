// The command line: --help and --version (and /? on Windows) answer on
// standard output and end without the dialogue; every other argument is
// ignored, as it always was.
#include <gtest/gtest.h>

#include "harness.h"

namespace e2e {
namespace {

// Lines end as the system's text files do: CR LF for the Windows program.
std::string text(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& line : lines) s += line + (under_wine() ? "\r\n" : "\n");
    return s;
}

std::string usage() {
    return text({
        "Usage: wrap16 [--help | --version]",
        "",
        "Shows how a signed 16-bit integer overflows: reads integers from standard",
        "input, one per line, adds each to 32767 in 16-bit arithmetic and prints the",
        "equation. 0 ends the dialogue; then a key press on the terminal ends the run.",
        "Any other argument is ignored.",
        "",
        "  --help     print this text and end",
        "  --version  print the name and version and end",
        "",
        "The manual page tells the rest: man wrap16",
    });
}

TEST(Arguments, AnsweredOrIgnored) {
    const std::string version = text({"wrap16 " WRAP16_VERSION});
    // The answers "5" and "0": a dialogue that ran shows its equation.
    const std::string dialogue = greeting + prompt + equation(" 32767 +     5 = -32764") + prompt + closing_prompt;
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

// The answer that cannot be written is no success.
TEST(Arguments, AnswerOnAFullDevice) {
    if (under_wine())
        GTEST_SKIP() << "status 1 with no output is what wine gives when it fails to start a program: the "
                        "harness would start the run again";
    for (const char* a : {"--help", "--version"}) {
        Result r = run({.input = "5\n0\n", .out = Out::Full, .args = {a}});
        EXPECT_EQ(r.err, "") << a;
        EXPECT_EQ(r.status, 1) << a;
    }
}

}  // namespace
}  // namespace e2e
