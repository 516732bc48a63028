// Records far longer than the window the program reads them through: blank
// ones, text after a value, a number token and a quoted string that cross
// the window's edges, and a record that never ends. Each comes from a file,
// a pipe and a socket, and the reader after the program (cat) shows that
// nothing beyond the value's record was taken.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string_view>

#include "harness.h"
#include "report_check.h"

namespace e2e {

void PrintTo(In in, std::ostream* os) { *os << (in == In::File ? "file" : in == In::Pipe ? "pipe" : "socket"); }

namespace {


// Several windows' worth; under wine, where a pipe is read a byte per
// call through the wine server, less.
std::size_t big() { return under_wine() ? 200'000 : 3'000'000; }

struct BigCase {
    const char* name;
    std::string (*input)();
    std::string printed;  // what the record answers
};

// Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) about a
// literal added to a temporary string.
std::string joined(std::initializer_list<std::string_view> parts) {
    std::string s;
    for (std::string_view p : parts) s.append(p);
    return s;
}

const BigCase big_cases[] = {
    {"BlankRecordThenAValue",
     [] { return joined({std::string(big(), ' '), "\n", std::string(big(), '\n'), "5\n"}); }, eq5},
    {"TextAfterTheValueOnItsRecord", [] { return joined({"5 ", std::string(big(), 'x'), "\n"}); }, eq5},
    {"LeadingZerosOfANumber", [] { return joined({std::string(big(), '0'), "5\n"}); }, eq5},
    {"DigitsOfARealNumber", [] { return joined({"5.", std::string(big(), '0'), "1e0\n"}); }, eq5},
    {"CRsBeforeTheLF", [] { return joined({"5", std::string(big(), '\r'), "\n"}); }, eq5},
};

void PrintTo(const BigCase& c, std::ostream* os) { *os << c.name; }

class BigRecord : public ::testing::TestWithParam<std::tuple<BigCase, In>> {};

TEST_P(BigRecord, AnsweredAndNothingBeyondItTaken) {
    const BigCase& c = std::get<0>(GetParam());
    const In in = std::get<1>(GetParam());
    if (under_wine() && in != In::File)
        GTEST_SKIP() << "one way under wine is enough: the Windows build runs the same console code";
    Result r = run({.input = joined({c.input(), "0\nrest\n"}), .in = in, .then = "cat", .timeout_seconds = 60});
    EXPECT_TRUE(r.out == greeting + prompt + c.printed + prompt + closing_prompt + "rest\n")
        << r.out.substr(0, 400);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

std::string big_name(const ::testing::TestParamInfo<std::tuple<BigCase, In>>& info) {
    const In in = std::get<1>(info.param);
    return std::string(std::get<0>(info.param).name) + (in == In::File ? "File" : in == In::Pipe ? "Pipe" : "Socket");
}

INSTANTIATE_TEST_SUITE_P(Records, BigRecord,
                         ::testing::Combine(::testing::ValuesIn(big_cases),
                                            ::testing::Values(In::File, In::Pipe, In::Socket)),
                         big_name);

// A failure is told as soon as the bytes read decide it, however long the
// record: a quoted string that crosses the window's edge, one too long, and
// a record that never ends (a NUL breaks the number at once).
TEST(BigRecordFailure, DecidedWithinTheRecord) {
    const std::string syntax = severe(59), conversion = severe(64);
    const std::string blanks(70'000, ' ');
    struct Case {
        const char* name;
        e2e::Run run;
        int status;
        const std::string& message;
    } cases[] = {
        {"a quoted string across the window's edge", {.input = joined({blanks, "'", std::string(2000, 'a'), "'\n"})},
         64, conversion},
        {"a quoted string too long, across records",
         {.input = joined({blanks, "'", std::string(2000, 'a'), "\n", std::string(50, 'b'), "'\n"})}, 59, syntax},
        {"a number broken after a long run of digits", {.input = joined({std::string(big(), '1'), "x\n"})}, 59,
         syntax},
        {"a record that never ends", {.in = In::ZeroDevice}, 59, syntax},
    };
    for (const Case& c : cases) {
        Result r = run(c.run);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_TRUE(is_report(r.err, {c.message})) << c.name << ":\n" << r.err;
        EXPECT_EQ(r.out, greeting + prompt) << c.name;
    }
}

}  // namespace
}  // namespace e2e
