// Output statements as records: integer fields, one write per record, long
// records in pieces, and the dialogue's own statements.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include "console/record_output.h"
#include "dialogue/dialogue.h"
#include "platform/platform.h"

namespace wrap16::console {
namespace {

TEST(IntegerField, WidthSixTable) {
    struct Case {
        std::int32_t value;
        const char* field;
    } cases[] = {
        {0, "     0"},      {5, "     5"},           {-1, "    -1"},        {32768, " 32768"},
        {-32768, "-32768"}, {123456, "123456"},      {1234567, "******"},   {-123456, "******"},
    };
    for (const Case& c : cases) {
        char field[6];
        integer_field(c.value, 6, field);
        EXPECT_EQ(std::string(field, 6), c.field) << c.value;
    }
}

TEST(IntegerField, ExtremesAndNarrowFields) {
    char field[11];
    integer_field(INT32_MIN, 11, field);
    EXPECT_EQ(std::string(field, 11), "-2147483648");
    integer_field(INT32_MAX, 10, field);
    EXPECT_EQ(std::string(field, 10), "2147483647");
    integer_field(INT32_MIN, 10, field);
    EXPECT_EQ(std::string(field, 10), "**********");
    integer_field(7, 1, field);
    EXPECT_EQ(std::string(field, 1), "7");
    integer_field(-7, 1, field);
    EXPECT_EQ(std::string(field, 1), "*");
}

// Every write the statement makes, in order.
std::vector<std::string> writes;
std::uint32_t record_write(const char* data, std::size_t size) {
    writes.emplace_back(data, size);
    return 0;
}

class Statements : public ::testing::Test {
protected:
    void SetUp() override {
        writes.clear();
        set_record_sink({record_write});
    }
};

const std::string crlf = "\r\n";

class StartsWith : public ::testing::MatcherInterface<const std::string&> {
public:
    explicit StartsWith(std::string start) : start_(std::move(start)) {}
    bool MatchAndExplain(const std::string& s, ::testing::MatchResultListener*) const override {
        return s.compare(0, start_.size(), start_) == 0;
    }
    void DescribeTo(std::ostream* os) const override { *os << "starts with \"" << start_ << "\""; }

private:
    std::string start_;
};

TEST_F(Statements, BecomeOneWritePerRecord) {
    const std::string greeting = " Introdu un Integer(2) pentru a fi adunat la 32767 (0 pt. Iesire)";
    const std::string range = " * Eroare de plaja: -32768<= INTEGER(2) <= 32767";
    struct Case {
        std::vector<EditItem> items;
        std::vector<std::string> writes;
    } cases[] = {
        {{Text(greeting)}, {greeting + crlf}},
        {{RecordBreak(), Text(" Integer(2): "), KeepOpen()}, {crlf, " Integer(2): "}},
        {{Text(range), RecordBreak()}, {range + crlf, crlf}},
        {{Text(" 32767 +"), Integer(5, 6), Text(" = "), Integer(std::int16_t{-32764}, 6)},
         {" 32767 +     5 = -32764" + crlf}},
        {{Text(" 32767 -"), Integer(32768, 6), Text(" = "), Integer(std::int16_t{-1}, 6)},
         {" 32767 - 32768 =     -1" + crlf}},
        {{RecordBreak(), Text("Apasa orice tasta")}, {crlf, "Apasa orice tasta" + crlf}},
        // The break ends the marked record without its terminator.
        {{Text("A"), KeepOpen(), RecordBreak(), Text("B")}, {"A", "B" + crlf}},
        // The mark stays on the record whatever follows in it.
        {{KeepOpen(), Text("A"), Text("B")}, {"AB"}},
        // An empty record left open writes nothing at all.
        {{KeepOpen()}, {}},
        {{}, {crlf}},
        {{Text("")}, {crlf}},
        // The 16-bit pattern 0x8004 prints as its signed value.
        {{Integer(static_cast<std::int16_t>(0x8004), 6)}, {"-32764" + crlf}},
    };
    for (const Case& c : cases) {
        writes.clear();
        write_statement(OutputStatement(c.items));
        EXPECT_EQ(writes, c.writes);
    }
}

// Each write, framed in <>, on standard error, where the report follows.
std::uint32_t framed_write(const char* data, std::size_t size) {
    std::fputc('<', stderr);
    std::fwrite(data, 1, size, stderr);
    std::fputc('>', stderr);
    std::fflush(stderr);
    return 0;
}

// Standard input a pipe that holds the answers and then ends.
void answers_from_a_pipe(const std::string& answers) {
#ifdef _WIN32
    HANDLE reader, writer;
    DWORD written = 0;
    if (!CreatePipe(&reader, &writer, nullptr, 0) ||
        !WriteFile(writer, answers.data(), static_cast<DWORD>(answers.size()), &written, nullptr))
        std::abort();
    CloseHandle(writer);
    SetStdHandle(STD_INPUT_HANDLE, reader);
#else
    int p[2];
    if (::pipe(p) != 0 || ::write(p[1], answers.data(), answers.size()) != static_cast<ssize_t>(answers.size()))
        std::abort();
    ::close(p[1]);
    ::dup2(p[0], 0);
    ::close(p[0]);
#endif
}

// The dialogue's own statements: its greeting, a record of 65 characters,
// and its range message, of 48, each go out whole in one write. The
// answers end before the 0 that would lead to the key wait: the run ends
// there, at the end of its input, in a child process.
TEST(DialogueDeathTest, EachRecordGoesOutInOneWrite) {
    const std::string greeting = " Introdu un Integer(2) pentru a fi adunat la 32767 (0 pt. Iesire)";
    const std::string range = " * Eroare de plaja: -32768<= INTEGER(2) <= 32767";
    const std::string prompt = "<\r\n>< Integer(2): >";
    // Then the report (on Windows after a line with the system's text for
    // the pipe's end).
    const std::string shown = "<" + greeting + crlf + ">" + prompt + "< 32767 +     5 = -32764" + crlf + ">" + prompt +
                              "<" + range + crlf + "><" + crlf + ">" + prompt + "runerr: ";
    EXPECT_EXIT(
        {
            answers_from_a_pipe("5\n40000\n");
            set_record_sink({framed_write});
            dialogue::run_addition_dialogue();
        },
        ::testing::ExitedWithCode(24), ::testing::MakeMatcher(new StartsWith(shown)));
}

TEST_F(Statements, LongRecordsGoOutInPiecesOfAtMost131072Bytes) {
    const std::string big(2 * max_write + 10, 'x');
    write_statement({Text(big)});
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].size(), max_write);
    EXPECT_EQ(writes[1].size(), max_write);
    EXPECT_EQ(writes[2], std::string(10, 'x') + crlf);
    EXPECT_EQ(writes[0] + writes[1] + writes[2], big + crlf);
}

// A handle that is not valid swallows records and the statement goes on.
std::uint32_t invalid_handle_write(const char* data, std::size_t size) {
    writes.emplace_back(data, size);
    return platform::error_invalid_handle;
}

TEST(StatementsToAnInvalidHandle, AreDroppedInSilence) {
    writes.clear();
    set_record_sink({invalid_handle_write});
    write_statement({Text("A"), RecordBreak(), Text(std::string(max_write + 1, 'y'))});
    // Each record is tried once; a failed piece drops the rest of its record.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0], "A\r\n");
    EXPECT_EQ(writes[1].size(), max_write);
}

}  // namespace
}  // namespace wrap16::console
