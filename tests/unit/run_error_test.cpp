#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "console/run_error.h"
#include "console/traceback.h"
#include "crlf_lines.h"
#include "report_lines.h"
#include "traceback_layout.h"

namespace wrap16::console {
namespace {

std::string message_line(RunErrorNumber n, std::int32_t unit, const char* device) {
    char line[512];
    return {line, format_message_line(n, unit, device, line, sizeof line)};
}

// The table serves a few kinds of line, one case each (every row's own text
// is checked end to end, where the program writes it): a severe error that
// names its unit and file, one that names neither whatever the call gives,
// and the event line of severity "error".
TEST(RunErrors, EachKindOfMessageLine) {
    struct Case {
        const char* kind;
        RunErrorNumber number;
        std::int32_t unit;
        const char* device;
        std::string line;
    } cases[] = {
        // The unit and the file are the call's, not the table's.
        {"severe, unit and file", RunErrorNumber::write_failed, 7, "X.DAT", "runerr: severe (38): error during write, unit 7, file X.DAT"},
        {"severe, no unit or file", RunErrorNumber::no_memory, -4, "CONIN$", report_lines::severe(41)},
        {"event", RunErrorNumber::console_event, 0, "control-C", report_lines::event("control-C")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(message_line(c.number, c.unit, c.device), c.line + "\r\n") << c.kind;
}

// The text after the severity is cut at 392 characters, whatever fills it;
// the prefix and the line end always stay.
TEST(RunErrors, TextIsCutAt392Characters) {
    const std::string severe = "runerr: severe (24): ", file_text = "end-of-file during read, unit -4, file ";
    for (std::size_t length : {391, 392, 393, 1000}) {
        const std::string device(length - file_text.size(), 'd');
        const std::string text = file_text + device;
        EXPECT_EQ(message_line(RunErrorNumber::end_of_file, -4, device.c_str()), severe + text.substr(0, 392) + "\r\n") << length;
    }
    const std::string word(1000, 'w');
    EXPECT_EQ(message_line(RunErrorNumber::console_event, 0, word.c_str()),
              "runerr: error (200): " + ("program aborting due to " + word).substr(0, 392) + "\r\n");
}

std::string rows(std::size_t capacity, const std::vector<std::uintptr_t>& addresses, bool failed) {
    std::string space(capacity, '\0');
    ReportBuffer r{space.data(), 0, capacity};
    append_traceback_rows(r, addresses.data(), addresses.size(), failed);
    EXPECT_LT(r.size, capacity);  // room for the NUL is kept
    return space.substr(0, r.size);
}

using traceback_layout::header;
// A row of an address no module holds: the image column is empty.
const std::string row_of_nowhere = traceback_layout::row("", 0x12345678);

TEST(Traceback, HeaderAndRowLayout) {
    // At least 8 digits, and as many as the address needs: up to 16 where
    // addresses have 64 bits, 8 where they have 32.
    const bool wide = sizeof(std::uintptr_t) > 4;
    const std::vector<std::pair<std::uintptr_t, std::string>> cases = {
        {0x12345678, "12345678"},
        {0x1A2B, "00001A2B"},
        {UINTPTR_MAX, wide ? "FFFFFFFFFFFFFFFF" : "FFFFFFFF"},
        {static_cast<std::uintptr_t>(wide ? 0xABCDEF0123u : 0xABCDEF01u), wide ? "ABCDEF0123" : "ABCDEF01"},
    };
    std::vector<std::uintptr_t> addresses;
    for (const auto& c : cases) addresses.push_back(c.first);
    std::vector<std::string> lines = crlf_lines(rows(report_capacity, addresses, false));
    ASSERT_EQ(lines.size(), cases.size() + 1);
    EXPECT_EQ(lines[0], header);
    EXPECT_EQ(lines[0].size(), 79u);
    // No module holds these addresses: the first column is empty.
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(lines[i + 1], "                   " + cases[i].second + "  Unknown               Unknown  Unknown");
}

TEST(Traceback, RowsNameTheModuleOfTheirAddress) {
    auto here = reinterpret_cast<std::uintptr_t>(&rows);
    std::vector<std::string> lines = crlf_lines(rows(report_capacity, {here}, false));
    ASSERT_EQ(lines.size(), 2u);
    // "wrap16_unit_tests.exe" on Windows, cut at 17.
    EXPECT_EQ(lines[1], traceback_layout::row("wrap16_unit_tests", here));
}

TEST(Traceback, StopsAtTheFirstRowThatDoesNotFitWhole) {
    const std::size_t row = row_of_nowhere.size() + 2;
    const std::size_t head = header.size() + 2;
    std::vector<std::uintptr_t> many(10, 0x12345678);
    // Room for the header, two rows and the NUL, less one byte: one row.
    EXPECT_EQ(crlf_lines(rows(head + 2 * row, many, false)).size(), 2u);
    EXPECT_EQ(crlf_lines(rows(head + 2 * row + 1, many, false)).size(), 3u);
    // The header needs more than 80 bytes left.
    EXPECT_EQ(rows(80, many, false), "");
    EXPECT_EQ(rows(81, many, false), "");
    EXPECT_EQ(crlf_lines(rows(head + 1, many, false)).size(), 1u);
    // A code address of 0 ends the walk.
    EXPECT_EQ(crlf_lines(rows(report_capacity, {0x1000, 0, 0x2000}, false)).size(), 2u);
}

TEST(Traceback, AFullReportEndsWithTheLastRowThatFitsWhole) {
    std::string space(report_capacity, '\0');
    ReportBuffer r{space.data(), 0, report_capacity};
    r.size = format_message_line(RunErrorNumber::syntax_error, -4, "CONIN$", r.data, r.capacity - 1);
    const std::size_t message = r.size;
    // More frames than the report holds rows.
    std::vector<std::uintptr_t> many(256, 0x12345678);
    append_traceback_rows(r, many.data(), many.size(), false);
    const std::size_t row = row_of_nowhere.size() + 2;
    const std::size_t rows_that_fit = (report_capacity - 1 - message - (header.size() + 2)) / row;
    ASSERT_LT(rows_that_fit, many.size());
    std::vector<std::string> lines = crlf_lines(space.substr(0, r.size));
    EXPECT_EQ(lines.size(), 2 + rows_that_fit);
    EXPECT_EQ(lines.back(), row_of_nowhere);
    // The NUL still fits; one more row would not.
    EXPECT_LT(r.size, report_capacity);
    EXPECT_GT(r.size + row + 1, report_capacity);
}

TEST(Traceback, AWalkThatBreaksOffSaysSo) {
    std::vector<std::string> lines = crlf_lines(rows(report_capacity, {0x12345678}, true));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], traceback_layout::broken_walk);
    // A walk that cannot start writes no header.
    EXPECT_EQ(rows(report_capacity, {}, true), "\r\n" + traceback_layout::broken_walk + "\r\n");
    // As far as there is room.
    EXPECT_EQ(rows(10, {}, true), std::string("\r\nStack t"));
}

// The traceback of this thread, taken one call below the test: returns
// the address the test goes on from, the row that stands for the test.
[[gnu::noinline]] std::uintptr_t walk_from_here(ReportBuffer& r) {
    append_traceback(r);
    auto back_in_the_test = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    asm volatile("" ::: "memory");  // the call above stays a call, not a jump
    return back_in_the_test;
}

// The walk starts in its own code: at least two rows (the capture of the
// stack and append_traceback; under AddressSanitizer also its stand-in for
// backtrace) come before the rows of walk_from_here and of the test, both
// in the program.
TEST(Traceback, OfThisThreadStartsInTheWalkingCode) {
    char space[report_capacity];
    ReportBuffer r{space, 0, sizeof space};
    const std::uintptr_t test = walk_from_here(r);
    std::vector<std::string> lines = crlf_lines(std::string(space, r.size));
    ASSERT_GE(lines.size(), 5u) << std::string(space, r.size);
    EXPECT_EQ(lines[0], header);
    std::size_t test_row = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        ASSERT_TRUE(traceback_layout::is_row(lines[i])) << lines[i];
        // Compared without the lowest bit, which a return address into ARM's
        // Thumb code sets and a walk's rows leave clear.
        if (!test_row && traceback_layout::address_of(lines[i]) >> 1 == test >> 1) test_row = i;
    }
    ASSERT_NE(test_row, 0u) << "no row stands for the test:\n" << std::string(space, r.size);
    ASSERT_GE(test_row, 4u) << "the walk starts above its own code:\n" << std::string(space, r.size);
    for (std::size_t i : {test_row - 1, test_row})
        EXPECT_TRUE(traceback_layout::names_image(lines[i], "wrap16_unit_tests")) << lines[i];
}

}  // namespace
}  // namespace wrap16::console
