// The whole dialogue over redirected standard input, byte for byte. (A
// closed standard output is a row of the fault matrix.)
#include <gtest/gtest.h>

#include "harness.h"

namespace e2e {
namespace {

TEST(Dialogue, WholeRun) {
    struct Case {
        const char* streams;
        In in;
        Out out;
    } cases[] = {
        {"over a file, into a pipe", In::File, Out::Pipe},
        {"over a pipe, into a file", In::Pipe, Out::File},
    };
    for (const Case& c : cases) {
        Result r = run({.input = "5\n40000\n0\n", .in = c.in, .out = c.out});
        EXPECT_EQ(r.out, greeting + prompt + eq5 + prompt + range_message + prompt +
                             closing_prompt)
            << c.streams;
        EXPECT_EQ(r.err, "") << c.streams;
        EXPECT_EQ(r.status, 0) << c.streams;
    }
}

TEST(Dialogue, SingleAnswers) {
    struct Case {
        const char* answer;
        std::string printed;
    } cases[] = {
        {"1", equation(" 32767 +     1 = -32768")},   {"2", equation(" 32767 +     2 = -32767")},
        {"32767", equation(" 32767 + 32767 =     -2")}, {"-1", equation(" 32767 -     1 =  32766")},
        {"-32767", equation(" 32767 - 32767 =      0")}, {"-32768", equation(" 32767 - 32768 =     -1")},
        {"32768", range_message},                       {"-32769", range_message},
        // Fractions are cut toward zero; a huge exponent gives the lowest integer.
        {"3.7", equation(" 32767 +     3 = -32766")},   {"1e10", range_message},
        // Only the first value of a line counts.
        {"5 6", eq5},   {"(5,6)", eq5},
    };
    for (const Case& c : cases) {
        Result r = run({.input = std::string(c.answer) + "\n0\n"});
        EXPECT_EQ(r.out, greeting + prompt + c.printed + prompt + closing_prompt) << c.answer;
        EXPECT_EQ(r.status, 0) << c.answer;
    }
}

TEST(Dialogue, ZeroFirstEndsAtOnce) {
    for (const char* zero : {"0\n", "0.4\n", "-0.5\n", "\n  \n0\n"}) {
        Result r = run({.input = zero});
        EXPECT_EQ(r.out, greeting + prompt + closing_prompt) << zero;
        EXPECT_EQ(r.status, 0);
    }
}

TEST(Dialogue, AnAnswerWithNoValueRepeatsTheLastNumber) {
    Result r = run({.input = "7\n,\n40000\n/\n0\n"});
    std::string seven = equation(" 32767 +     7 = -32762");
    EXPECT_EQ(r.out, greeting + prompt + seven + prompt + seven + prompt + range_message + prompt + range_message +
                         prompt + closing_prompt);
    // Before any number the variable holds 0: no value ends the dialogue.
    r = run({.input = ",\n"});
    EXPECT_EQ(r.out, greeting + prompt + closing_prompt);
    EXPECT_EQ(r.status, 0);
}

TEST(Dialogue, LastLineWithoutLineEnd) {
    for (In in : {In::File, In::Pipe}) {
        Result r = run({.input = "5\n0", .in = in});
        EXPECT_EQ(r.out, greeting + prompt + eq5 + prompt + closing_prompt);
        EXPECT_EQ(r.status, 0);
    }
}

TEST(Dialogue, LinesEndingInCarriageReturns) {
    Result r = run({.input = "5\r\r\n0\r\n"});
    EXPECT_EQ(r.out, greeting + prompt + eq5 + prompt + closing_prompt);
    EXPECT_EQ(r.status, 0);
}

TEST(Dialogue, LeavesTheRestOfItsInputForTheNextReader) {
    const std::string rest = "rest of the input\nand more\n";
    for (In in : {In::File, In::Pipe}) {
        Result r = run({.input = "5\n0 9 9\n" + rest, .in = in, .then = "cat"});
        EXPECT_EQ(r.out, greeting + prompt + eq5 + prompt + closing_prompt + rest);
        EXPECT_EQ(r.status, 0);
    }
}

TEST(Dialogue, ALineOfSeveralMebibytes) {
    // Under wine, where a pipe is read a byte per call through the wine
    // server, a line of some hundred kibibytes shows the same.
    std::string line(under_wine() ? 200'000 : 6 << 20, ' ');
    line += "-2";
    for (In in : {In::File, In::Pipe}) {
        Result r = run({.input = line + "\n0\n", .in = in});
        EXPECT_EQ(r.out, greeting + prompt + equation(" 32767 -     2 =  32765") + prompt + closing_prompt);
        EXPECT_EQ(r.status, 0);
    }
}

}  // namespace
}  // namespace e2e
