/*
 * Checks the value scan against tables of lines and their expected outcomes, each written as
 * describe() text such as "V 5", "U" or "E 59". check() runs every case twice over. First it goes
 * line by line through testing::scan, which also shows how many lines were taken. Then it runs
 * twelve times as one LF-ended byte stream cut into random pieces, and the records counted there
 * must match the same number. The tables cover plain integers, decimal forms cut toward zero, null
 * values and repeat counts, bracketed pairs, quoted strings across lines, read failures that carry
 * a system code, and every byte that cannot stand inside a number.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scan_lines.h"

namespace wrap16::console {
namespace {

using testing::describe;
using testing::Lines;

// One table row: the lines handed to the scan, the expected outcome text, and how many lines a
// successful scan takes, which is one unless the value starts on a later line.
struct Case {
    std::vector<std::string> lines;
    const char* outcome;    // see describe()
    std::size_t used = 1;   // lines the scan takes
};

// Each case is scanned line by line, and as the bytes of its records in
// pieces of many sizes: where a piece ends never changes the outcome.
void check(const Case& c) {
    // Lines starts its next at 1, so after the scan l.next counts the lines taken, the first
    // included; the case {"", "   ", "12"} ends with next at 3.
    Lines l{c.lines};
    ScanResult r = testing::scan(l);
    // Each line is shown in brackets, so that empty lines and trailing blanks can be seen in a
    // failure message.
    std::string shown;
    for (const std::string& s : c.lines) shown += "[" + s + "]";
    EXPECT_EQ(describe(r), c.outcome) << shown;
    // Only a successful scan is held to its line count; a failing case gives no count to compare.
    if (r.ok) {
        EXPECT_EQ(l.next, c.used) << shown;
    }
    // Seeds 3, 6, 9 and 12 cut the stream into pieces of one to four bytes, and the other seeds
    // into pieces of any size up to the rest of the stream, so both fine and coarse cuts are
    // tried.
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        std::size_t records = 0;
        ScanResult p = testing::scan_in_pieces(c.lines, seed, records);
        EXPECT_EQ(describe(p), c.outcome) << shown << " in pieces, seed " << seed;
        if (p.ok) {
            // records counts the LFs the scan used, plus one where it stopped with Done before its
            // record's LF, so it must match the line count of the line-by-line run.
            EXPECT_EQ(records, c.used) << shown << " in pieces, seed " << seed;
        }
    }
}

// A repeat count with nothing joined to it, as in "3*" or "3* 7", gives a null value, while "3*7"
// gives 7 and only the last count of "2*3*4" matters. An integer text beyond 32 bits fails, but
// the decimal "2147483648.0" is cut to INT32_MIN.
TEST(ValueScan, EdgeCaseTable) {
    const std::string quote = "\"";
    const Case cases[] = {
        {{"5"}, "V 5"},
        {{"   -17   "}, "V -17"},
        {{"+8"}, "V 8"},
        {{"007"}, "V 7"},
        {{"", "   ", "12"}, "V 12", 3},
        {{"5 6"}, "V 5"},
        {{"5,6"}, "V 5"},
        {{"5/"}, "V 5"},
        {{","}, "U"},
        {{"  ,7"}, "U"},
        {{"/"}, "U"},
        {{"3*"}, "U"},
        {{"3* 7"}, "U"},
        {{"3*7"}, "V 7"},
        {{"0*7"}, "V 7"},
        {{"-1*7"}, "V 7"},
        {{"2*3*4"}, "V 4"},
        {{"1.5*2"}, "E 64"},
        {{"2.5E+1"}, "V 25"},
        {{"1e"}, "V 1"},
        {{"2147483648.0"}, "V -2147483648"},
        {{"2147483647"}, "V 2147483647"},
        {{"-2147483648"}, "V -2147483648"},
        {{"2147483648"}, "E 64"},
        {{"-2147483649"}, "E 64"},
        {{"1e400"}, "E 64"},
        {{"1e-400"}, "V 0"},
        {{"abc"}, "E 59"}, {{"one"}, "E 59"}, {{"six"}, "E 59"}, {{"eleven"}, "E 59"},
        {{"12abc"}, "E 59"}, {{"5x"}, "E 59"}, {{"5;"}, "E 59"},
        {{"+"}, "E 59"}, {{"-"}, "E 59"}, {{"."}, "E 59"}, {{"--5"}, "E 59"}, {{"5-"}, "E 59"},
        {{"*5"}, "E 59"},
        {{"5-3"}, "E 64"}, {{"INF"}, "E 64"}, {{"NaN"}, "E 64"}, {{"no"}, "E 64"},
        // Logical values (T or F, after a point or not, and what follows) are no numbers.
        {{"T"}, "E 64"}, {{"two"}, "E 64"}, {{"false"}, "E 64"}, {{".t."}, "E 64"},
        {{".T"}, "E 64"}, {{".f"}, "E 64"}, {{"f"}, "E 64"},
        {{"'12'"}, "E 64"},
        {{quote + "12" + quote}, "E 64"},
        {{")"}, "E 59"},
        {{"5\r7"}, "E 59"},
        {{"5\r\r\r"}, "V 5"}, {{"3*\r\r"}, "U"}, {{"3*\r7"}, "V 7"}, {{"'a\r\r", "b'"}, "E 64", 2},
        {{"\x1a"}, "E 59"},
        {{}, "E 24"},
        {{"", "  "}, "E 24"},
        {{"'"}, "E 59"},
        {{std::string(40, '0').append("1")}, "V 1"},
    };
    // Every row goes through both the whole-line scan and the scan in pieces.
    for (const Case& c : cases) check(c);
}

// Decimal texts are cut toward zero: "-3.7" gives -3 and "-0.5" gives 0. A sign after a number
// with a point, as in "2.5+1", starts an exponent, so it reads as 25, while "25-1" without a point
// fails.
TEST(ValueScan, ConversionExamples) {
    const Case cases[] = {
        {{"3.7"}, "V 3"},       {{"-3.7"}, "V -3"},  {{"-0.5"}, "V 0"},   {{"1e3"}, "V 1000"},
        {{"2.5+1"}, "V 25"},    {{"1.5-3"}, "V 0"},  {{"1e10"}, "V -2147483648"},
        {{"25-1"}, "E 64"},     {{"1e5.5"}, "E 64"}, {{"1+.5"}, "E 64"},  {{"1.5-3-4"}, "E 64"},
        // The other exponent letters, a point at either end, signs on both parts.
        {{"1d3"}, "V 1000"},    {{"1Q2"}, "V 100"},  {{".5"}, "V 0"},     {{"5."}, "V 5"},
        {{"-2.5e-1"}, "V 0"},   {{"+7.9D0"}, "V 7"}, {{"2147483647.9"}, "V 2147483647"},
        {{"-2147483648.9"}, "V -2147483648"}, {{"-2147483649.0"}, "V -2147483648"},
        {{"1e308"}, "V -2147483648"}, {{"1.8e308"}, "E 64"}, {{"1e-320"}, "V 0"},
        {{"0e99999999999"}, "V 0"}, {{"1e99999999999999999999"}, "E 64"},
        {{"0.0000000000000000000000000000000001e34"}, "V 1"},
        // Two exponent letters, or one before any digit, break the token.
        {{"1e5e"}, "E 59"},     {{"e5"}, "E 59"},    {{"-e"}, "E 59"},    {{"1e+"}, "E 59"},
        {{"1..5"}, "E 59"},
        // INF and NaN words: only first, or second after a sign.
        {{"-inf"}, "E 64"},     {{"+nan(1)"}, "E 64"}, {{"5n"}, "E 59"},  {{"-5i"}, "E 59"},
        {{"inf,5"}, "E 64"},    {{"infinity*3"}, "E 64"},
    };
    for (const Case& c : cases) check(c);
}

// After a repeat count, a TAB, comma or slash gives a null value just as a blank does, and a
// quoted string there is still no number.
TEST(ValueScan, NullValuesSlashesAndRepeats) {
    const Case cases[] = {
        {{"3*,"}, "U"}, {{"3*\t7"}, "U"}, {{"3*/"}, "U"}, {{"3*'a'"}, "E 64"}, {{"3*3*"}, "U"},
        {{"+*"}, "E 59"}, {{"x*3"}, "E 59"}, {{"2147483648*5"}, "E 64"},
        {{"5)"}, "V 5"}, {{"5\t6"}, "V 5"},
    };
    for (const Case& c : cases) check(c);
}

// A bracket opens a pair whose first part is the value; the scan reads on past empty lines inside
// it, as the three-line case shows, and input that ends right after "(" is end of file.
TEST(ValueScan, BracketedPairsGiveTheirFirstNumber) {
    const Case cases[] = {
        {{"(5,6)"}, "V 5"}, {{"(,5)"}, "U"}, {{"(/"}, "U"}, {{"((5"}, "E 59"}, {{"()"}, "E 59"},
        {{"(", "", " 8,9)"}, "V 8", 3}, {{"( 3*7"}, "V 7"}, {{"("}, "E 24"},
    };
    for (const Case& c : cases) check(c);
}

// limit is token_limit characters long: a quoted string of exactly that many is taken whole (and
// is no number), and one more is a syntax error. The same limit holds for a string that runs
// across two lines: 2000 and 49 characters fit, but 2000 and 50 do not.
TEST(ValueScan, QuotedStringsRunAcrossLinesAndAreNeverNumbers) {
    const std::string limit(token_limit, 'a');
    const Case cases[] = {
        {{"'it''s'"}, "E 64"},
        {{"'one", "two'"}, "E 64"},
        {{"'one", "two"}, "E 59"},
        {{"'" + limit + "'"}, "E 64"},
        {{"'" + limit + "a'"}, "E 59"},
        {{"'" + std::string(2000, 'a'), std::string(49, 'b').append("'")}, "E 64"},
        {{"'" + std::string(2000, 'a'), std::string(50, 'b').append("'")}, "E 59"},
        {{"\"a''b\""}, "E 64"},
    };
    for (const Case& c : cases) check(c);
}

TEST(ValueScan, ReadFailuresWhileSkippingBlanksCarryTheirCode) {
    struct Failing {
        // A source in which every read fails with read_failed and code 5, to show which error the
        // scan hands on.
        static LineResult next(void*) { return {false, {}, RunErrorNumber::read_failed, 5}; }
    };
    char area[token_area_size];
    // Three blanks leave the value unbegun, so the scan asks for another line and passes on the
    // source's error and code unchanged.
    ScanResult r = scan_list_integer("   ", LineSource{Failing::next, nullptr}, area);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, RunErrorNumber::read_failed);
    EXPECT_EQ(r.os_code, 5u);
    // Inside a quoted string any failure to go on is a syntax error.
    r = scan_list_integer("'abc", LineSource{Failing::next, nullptr}, area);
    EXPECT_EQ(r.error, RunErrorNumber::syntax_error);
    EXPECT_EQ(r.os_code, 0u);
}

TEST(ValueScan, EveryByteThatCannotStandInANumberIsASyntaxError) {
    // The bytes that may stand in a number or end it; every other byte, put between two fives,
    // must give E 59.
    const std::string allowed = "0123456789+-.DEQdeqINin*\t ),/";
    for (int b = 0; b < 256; ++b) {
        char c = static_cast<char>(b);
        // An LF is no byte of a line: it ends the record, and the token.
        if (allowed.find(c) != std::string::npos || c == '\n') continue;
        Case k{{std::string("5") + c + "5"}, "E 59"};
        check(k);
    }
}

}  // namespace
}  // namespace wrap16::console
