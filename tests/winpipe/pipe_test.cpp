// wrap16.exe reading a pipe made by CreatePipe, as `type answers | wrap16`
// gives it: by looking ahead, it answers every input as byte reads do,
// with the same output, status and report, and leaves in the pipe what
// they leave. Each input is fed in one write, and in small pieces that the
// program takes one by one with the writer kept open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipe_child.h"
#include "platform/platform.h"
#include "traceback_layout.h"

namespace winpipe {
namespace {

const std::string program = WRAP16_PROGRAM;
constexpr std::size_t window = wrap16::platform::look_ahead_window;

std::string blanks(std::size_t n) { return std::string(n, ' '); }
std::string text(std::size_t n) { return std::string(n, 'x'); }

// What byte reads leave after a record whose scan failed: the rest of the
// record, which they never read. The look-ahead takes the bytes of the
// record that it saw waiting, up to its LF (as a reader of whole lines
// does), so some of that rest may be gone too, never more.
enum class Left { Same, UpToTheFailedRecordsEnd };

struct Case {
    const char* name;
    std::string (*input)();
    long status;
    const char* left;  // what byte reads leave in the pipe
    Left ahead_left = Left::Same;
    // The input byte reads are held against, where it is not `input`: the
    // same answers with a blank record, or the text after a value, cut
    // short. Neither changes the output or what is left, and byte reads
    // need not take them one call a byte.
    std::string (*bytes_input)() = nullptr;
};

const Case cases[] = {
    {"RecordOf1Byte", [] { return std::string("\n5\n0\nrest\n"); }, 0, "rest\n"},
    {"BlankRecordOfAWindowLessOne", [] { return blanks(window - 2) + "\n5\n0\nrest\n"; }, 0, "rest\n",
     Left::Same, [] { return blanks(3) + "\n5\n0\nrest\n"; }},
    {"ValueAndTextOfAWindow", [] { return "5 " + text(window - 3) + "\n0\nrest\n"; }, 0, "rest\n", Left::Same,
     [] { return "5 " + text(3) + "\n0\nrest\n"; }},
    // Byte reads too take this one whole: their own reading across a window.
    {"BlankRecordOfAWindowAndOne", [] { return blanks(window) + "\n5\n0\nrest\n"; }, 0, "rest\n"},
    {"CRLF", [] { return std::string("5\r\n-3\r\n\r\n 40000 \r\n0\r\nrest\r\n"); }, 0, "rest\r\n"},
    {"UnterminatedLastRecord", [] { return std::string("5\n-7"); }, 24, ""},
    {"ManyBlankRecords", [] {
         std::string s(10'000, '\n');
         s += "5\n";
         for (int i = 0; i < 3'000; ++i) s += " \t \r\n";
         return s + "0\nrest\n";
     }, 0, "rest\n"},
    {"ValueThenTextOnItsRecord", [] { return std::string("5 and 7, then 8\n0 rest of it\nrest\n"); }, 0, "rest\n"},
    {"SyntaxErrorMidInput", [] { return std::string("5\n12x4 more\n0\nrest\n"); }, 59, "4 more\n0\nrest\n",
     Left::UpToTheFailedRecordsEnd},
    {"RangeErrorMidInput", [] { return std::string("5\n40000 more\n-32769\n0\nrest\n"); }, 0, "rest\n"},
    {"InputEndsInsideABlankRecord", [] { return std::string("5\n   "); }, 24, ""},
    {"InputEndsInsideAQuotedString", [] { return std::string("5\n'ab"); }, 59, ""},
};

enum class Feeding { OneWrite, Pieces };

// Small pieces for small inputs; a prime size across every window's edge
// for large ones.
Feed feed_of(const std::string& input, Feeding feeding) {
    return {input, feeding == Feeding::OneWrite ? 0 : input.size() < 4096 ? 7 : std::size_t{4093}};
}

std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < s.size();) {
        std::size_t end = s.find('\n', at);
        if (end == std::string::npos) end = s.size();
        std::string line = s.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

// A report with its traceback told by layout only: the lines before the
// traceback as they stand, then how many rows and whether the walk broke.
std::string report_shape(const std::string& err) {
    std::string shape;
    bool in_traceback = false;
    std::size_t rows = 0;
    for (const std::string& line : lines_of(err)) {
        if (line == traceback_layout::header) in_traceback = true;
        else if (!in_traceback) shape += line + "\n";
        else if (traceback_layout::is_row(line)) ++rows;
        else if (!line.empty()) shape += "after the rows: " + line + "\n";
    }
    if (in_traceback) shape += "traceback of " + std::to_string(rows) + " rows\n";
    return shape;
}

void expect_same_run(const Outcome& ahead, const Outcome& bytes, Left left) {
    EXPECT_EQ(ahead.status, bytes.status);
    EXPECT_TRUE(ahead.out == bytes.out) << "look-ahead:\n" << ahead.out.substr(0, 600) << "\nbytes:\n"
                                        << bytes.out.substr(0, 600);
    EXPECT_EQ(report_shape(ahead.err), report_shape(bytes.err));
    if (left == Left::Same) {
        EXPECT_EQ(ahead.leftover, bytes.leftover);
    } else {
        const std::size_t lf = bytes.leftover.find('\n');
        ASSERT_NE(lf, std::string::npos);
        EXPECT_GE(ahead.leftover.size(), bytes.leftover.size() - lf - 1) << ahead.leftover;
        EXPECT_TRUE(bytes.leftover.ends_with(ahead.leftover)) << ahead.leftover;
    }
}

class Pipe : public ::testing::TestWithParam<std::tuple<Case, Feeding>> {};

TEST_P(Pipe, LookingAheadAnswersAsByteReads) {
    const Case& c = std::get<0>(GetParam());
    const Feed feed = feed_of(c.input(), std::get<1>(GetParam()));
    const Outcome ahead = run(program, feed, Reading::LookAhead);
    const Outcome bytes =
        run(program, c.bytes_input ? feed_of(c.bytes_input(), std::get<1>(GetParam())) : feed, Reading::Bytes);
    EXPECT_EQ(bytes.status, c.status) << bytes.err;
    EXPECT_EQ(bytes.leftover, c.left);
    expect_same_run(ahead, bytes, c.ahead_left);
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string case_name(const ::testing::TestParamInfo<std::tuple<Case, Feeding>>& info) {
    return std::string(std::get<0>(info.param).name) +
           (std::get<1>(info.param) == Feeding::OneWrite ? "InOneWrite" : "InPieces");
}

INSTANTIATE_TEST_SUITE_P(Inputs, Pipe,
                         ::testing::Combine(::testing::ValuesIn(cases),
                                            ::testing::Values(Feeding::OneWrite, Feeding::Pieces)),
                         case_name);

// A record of 1 MiB, fed one way only. Byte reads would take it in a
// million calls to the wine server, so they answer the record cut short.
const Case mebibyte[] = {
    {"ValueAndTextOf1MiB", [] { return "5 " + text((1 << 20) - 3) + "\n0\nrest\n"; }, 0, "rest\n", Left::Same,
     [] { return "5 " + text(3) + "\n0\nrest\n"; }},
};
INSTANTIATE_TEST_SUITE_P(Mebibyte, Pipe,
                         ::testing::Combine(::testing::ValuesIn(mebibyte), ::testing::Values(Feeding::OneWrite)),
                         case_name);

// Blanks that go on while the writer goes on: the program takes them in
// bounded memory, and when the writer stops, ends as byte reads do (the
// end of the input while it looks for a value). Its peak memory is read
// while the record still runs; byte reads meet the same end after a few
// blanks, as the number of blanks changes nothing of it.
constexpr unsigned long long endless_blanks = 64ull << 20;
constexpr SIZE_T memory_bound = 16u << 20;

TEST(PipeMemory, ABlankRecordThatGoesOnTakesBoundedMemory) {
    const Outcome ahead = run(program, {"5\n", 0, endless_blanks}, Reading::LookAhead);
    const Outcome bytes = run(program, {"5\n", 0, 7}, Reading::Bytes);
    EXPECT_EQ(bytes.status, 24);
    expect_same_run(ahead, bytes, Left::Same);
    EXPECT_GT(ahead.peak_working_set, 0u);
    EXPECT_LT(ahead.peak_working_set, memory_bound);
    EXPECT_LT(ahead.peak_pagefile, memory_bound);
    RecordProperty("peak_working_set", std::to_string(ahead.peak_working_set));
    RecordProperty("peak_pagefile", std::to_string(ahead.peak_pagefile));
}

}  // namespace
}  // namespace winpipe
