// wrap16.exe started with standard handles that are missing, null or
// invalid, and on a console that cannot report its input.
#include <gtest/gtest.h>

#include "console_session.h"
#include "report_lines.h"

namespace wincon {
namespace {

const std::string greeting = " Introdu un Integer(2) pentru a fi adunat la 32767 (0 pt. Iesire)";
const std::string syntax_report = report_lines::severe(59) + "\r\nImage";

bool starts_with(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

std::string system_text(DWORD code) {
    char text[1024];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                             sizeof text, nullptr);
    return std::string(text, n);
}

// Standard input missing: the console keyboard is read in its place.
TEST(StandardHandles, InvalidInputReadsTheConsole) {
    Console console;
    Child child({.in = Std::Invalid});
    ASSERT_TRUE(child.wait_for_output(" Integer(2): ")) << child.err();
    console.write(typed_line("0"));
    ASSERT_TRUE(child.wait_for_output(closing_prompt)) << child.err();
    console.write(letter_z());
    EXPECT_EQ(child.wait_exit(), 0);
    EXPECT_EQ(child.out(), dialogue_of_zero);
    EXPECT_EQ(child.err(), "");
}

// Standard output missing: the dialogue goes to the console screen.
TEST(StandardHandles, InvalidOutputWritesToTheScreen) {
    Console console;
    Child child({.input = "0\r\n", .out = Std::Invalid});
    ASSERT_TRUE(child.wait_for_screen(console, closing_prompt)) << child.err();
    console.write(letter_z());
    EXPECT_EQ(child.wait_exit(), 0);
    EXPECT_EQ(console.screen(), (std::vector<std::string>{greeting, "", " Integer(2):", closing_prompt}));
    EXPECT_EQ(child.err(), "");
}

// Both missing: the answer typed at the console is echoed after the prompt.
TEST(StandardHandles, InvalidInputAndOutputUseTheConsole) {
    Console console;
    Child child({.in = Std::Invalid, .out = Std::Invalid});
    ASSERT_TRUE(child.wait_for_screen(console, "Integer(2):")) << child.err();
    console.write(typed_line("0"));
    ASSERT_TRUE(child.wait_for_screen(console, closing_prompt)) << child.err();
    console.write(letter_z());
    EXPECT_EQ(child.wait_exit(), 0);
    EXPECT_EQ(console.screen(), (std::vector<std::string>{greeting, "", " Integer(2): 0", "", closing_prompt}));
    EXPECT_EQ(child.err(), "");
}

// A null standard output is not replaced: every write is dropped in silence.
TEST(StandardHandles, NullOutputIsSilent) {
    Console console;
    console.write(letter_z());
    Child child({.input = "0\r\n", .out = Std::Null});
    EXPECT_EQ(child.wait_exit(), 0);
    EXPECT_EQ(child.err(), "");
    EXPECT_EQ(console.screen(), std::vector<std::string>{});
}

TEST(StandardHandles, NullOutputStillReportsOnStandardError) {
    Child child({.input = "abc\r\n", .out = Std::Null});
    EXPECT_EQ(child.wait_exit(), 59);
    EXPECT_TRUE(starts_with(child.err(), syntax_report)) << child.err();
}

// A report that cannot be written is lost; the exit status stays.
TEST(StandardHandles, ReportLostWithoutStandardError) {
    for (Std err : {Std::Invalid, Std::Null}) {
        SCOPED_TRACE(err == Std::Null ? "null standard error" : "invalid standard error");
        Console console;
        Child child({.input = "abc\r\n", .err = err});
        EXPECT_EQ(child.wait_exit(), 59);
        EXPECT_EQ(child.out(), greeting + "\r\n\r\n Integer(2): ");
        EXPECT_EQ(console.screen(), std::vector<std::string>{});
    }
}

// A null standard input is read as it is, and the read fails.
TEST(StandardHandles, NullInputFailsTheRead) {
    Child child({.in = Std::Null});
    EXPECT_EQ(child.wait_exit(), 39);
    std::string report =
        report_lines::system_line(system_text(ERROR_INVALID_HANDLE)) + report_lines::severe(39) + "\r\nImage";
    EXPECT_TRUE(starts_with(child.err(), report)) << child.err();
}

// Wine gives a console created for a process with no display, whose input
// handle opens but cannot be queried and is never signalled. No key can come
// from it: the wait ends as when there is no console at all.
TEST(DeadConsole, KeyWaitEnds) {
    Child child({.input = "0\r\n", .new_console = true});
    EXPECT_EQ(child.wait_exit(), 0) << "the wait did not end; if wine now gives CREATE_NEW_CONSOLE a console that "
                                       "reports its input, this case needs another dead console";
    EXPECT_EQ(child.out(), dialogue_of_zero);
    EXPECT_EQ(child.err(), "");
}

}  // namespace
}  // namespace wincon
