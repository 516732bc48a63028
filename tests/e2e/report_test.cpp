// Fatal run-time errors: what goes to standard error, and the exit status.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "harness.h"
#include "report_check.h"

namespace e2e {
namespace {

std::string severe(int n, const std::string& text) { return "runerr: severe (" + std::to_string(n) + "): " + text; }
const std::string on_input = ", unit -4, file CONIN$";

// The system-text line: strerror on Linux, FormatMessageA under wine.
std::string system_line(int error, const char* wine_text) {
    return "runerr: " + std::string(under_wine() ? wine_text : std::strerror(error));
}

TEST(Reports, InputThatIsNoNumber) {
    struct Case {
        const char* input;
        int status;
        std::string line;
    } cases[] = {
        {"abc\n", 59, severe(59, "list-directed I/O syntax error" + on_input)},
        {"T\n", 64, severe(64, "input conversion error" + on_input)},
        {"2147483648\n", 64, severe(64, "input conversion error" + on_input)},
        {"", 24, severe(24, "end-of-file during read" + on_input)},
        {"5\n", 24, severe(24, "end-of-file during read" + on_input)},
        {"'never closed\n", 59, severe(59, "list-directed I/O syntax error" + on_input)},
    };
    for (const Case& c : cases) {
        Result r = run({.input = c.input});
        EXPECT_EQ(r.status, c.status) << c.input;
        EXPECT_TRUE(is_report(r.err, {c.line})) << c.input;
        // Nothing of the report on standard output; no closing prompt.
        EXPECT_EQ(r.out.find("Apasa"), std::string::npos);
        EXPECT_EQ(r.out.find("runerr"), std::string::npos);
    }
}

TEST(Reports, FollowTheOpenPromptWhenBothGoToOneFile) {
    Result r = run({.input = "abc\n", .out = Out::File, .err_to_out = true});
    EXPECT_EQ(r.status, 59);
    ASSERT_EQ(r.out.compare(0, greeting.size() + prompt.size(), greeting + prompt), 0) << r.out;
    EXPECT_TRUE(is_report(r.out.substr(greeting.size() + prompt.size()),
                          {severe(59, "list-directed I/O syntax error" + on_input)}));
}

TEST(Reports, EmptyInputFromAFileOrAPipe) {
    for (In in : {In::File, In::Pipe, In::NullDevice}) {
        Result r = run({.input = "", .in = in});
        EXPECT_EQ(r.status, 24);
        EXPECT_TRUE(is_report(r.err, {severe(24, "end-of-file during read" + on_input)}));
        EXPECT_EQ(r.out, greeting + prompt);
    }
}

TEST(Reports, AFullDevice) {
    Result r = run({.input = "5\n0\n", .out = Out::Full});
    EXPECT_EQ(r.status, 38);
    EXPECT_TRUE(is_report(r.err, {system_line(ENOSPC, "Disk full."),
                                  severe(38, "error during write, unit -1, file CONOUT$")}));
}

TEST(Reports, AReaderThatHasGone) {
    Result r = run({.input = "5\n0\n", .out = Out::GonePipe});
    EXPECT_EQ(r.status, 38);  // not killed by SIGPIPE
    EXPECT_TRUE(is_report(r.err, {system_line(EPIPE, "Pipe not connected."),
                                  severe(38, "error during write, unit -1, file CONOUT$")}));
}

TEST(Reports, ADirectoryForInput) {
    Result r = run({.in = In::Directory});
    EXPECT_EQ(r.status, 39);
    EXPECT_TRUE(is_report(r.err, {system_line(EISDIR, "Invalid function."),
                                  severe(39, "error during read" + on_input)}));
}

TEST(Reports, NoneWhenStandardOutputIsClosed) {
    Result r = run({.input = "1\n-1\n0\n", .out = Out::Closed});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace e2e
