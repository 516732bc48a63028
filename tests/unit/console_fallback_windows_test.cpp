// Report rows that only a Windows process without a console, or an error
// code the system has no text for, can show. Each runs in a child process
// (a death test) that sends its standard error to a file of its own.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "console/input_unit.h"
#include "console/record_output.h"
#include "console/run.h"
#include "crlf_lines.h"
#include "report_lines.h"
#include "temp_folder_windows.h"
#include "text_file.h"
#include "traceback_layout.h"

namespace wrap16::console {
namespace {

using report_lines::severe;

// The same in the test and in its child, which runs the test body again.
// Never a device's name alone: "CONIN$.err" would name the console.
std::string temp_file(const std::string& name) { return test_temp_windows::file("file-" + name); }

// In the child: standard error to a file, and no console any more, so that
// a standard handle that is INVALID_HANDLE_VALUE has nothing to fall back on.
void leave_console(const std::string& err_path) {
    HANDLE err = CreateFileA(err_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    SetStdHandle(STD_ERROR_HANDLE, err);
    FreeConsole();
}

// The code the device's open fails with in such a process.
void note_open_error(const char* device, DWORD access, const std::string& path) {
    HANDLE h = CreateFileA(device, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    (void)write_text(path, h == INVALID_HANDLE_VALUE ? std::to_string(GetLastError()) : "opened");
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

std::string system_line(DWORD code) {
    char text[1024];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                             sizeof text, nullptr);
    return report_lines::system_line(std::string(text, n));
}

struct Fallback {
    const char* device;
    DWORD slot, access;
    void (*use)();
    int number;  // of the severe error reported
};

void PrintTo(const Fallback& f, std::ostream* os) { *os << f.device; }

const Fallback fallbacks[] = {
    {"CONIN$", STD_INPUT_HANDLE, GENERIC_READ, [] { (void)read_list_integer(); }, 39},
    {"CONOUT$", STD_OUTPUT_HANDLE, GENERIC_WRITE, [] { write_statement({Text("x")}); }, 38},
};

// One death statement per test: the child runs the test body again up to it.
class ConsoleFallbackDeathTest : public ::testing::TestWithParam<Fallback> {};

TEST_P(ConsoleFallbackDeathTest, AFailedOpenOfTheDeviceIsReported) {
    const Fallback& f = GetParam();
    const std::string err = temp_file(std::string(f.device) + ".err"), code = temp_file(std::string(f.device) + ".code");
    EXPECT_EXIT(
        {
            leave_console(err);
            note_open_error(f.device, f.access, code);
            SetStdHandle(f.slot, INVALID_HANDLE_VALUE);
            f.use();
        },
        ::testing::ExitedWithCode(f.number), "");
    const std::string open_error = read_text(code);
    ASSERT_NE(open_error, "opened") << "a process without a console could open " << f.device;
    std::vector<std::string> lines = crlf_lines(read_text(err));
    ASSERT_GE(lines.size(), 4u) << read_text(err);
    // The system's text ends with its own CR LF.
    EXPECT_EQ(lines[0] + "\r\n", system_line(std::stoul(open_error)));
    EXPECT_EQ(lines[1], severe(f.number));
    EXPECT_EQ(lines[2], traceback_layout::header);
}

INSTANTIATE_TEST_SUITE_P(Devices, ConsoleFallbackDeathTest, ::testing::ValuesIn(fallbacks),
                         [](const ::testing::TestParamInfo<Fallback>& info) {
                             return std::string(info.param.number == 39 ? "Input" : "Output");
                         });

TEST(SystemTextDeathTest, ACodeWithoutATextIsNamedByItsNumber) {
    // Codes with the customer bit set are never the system's own.
    constexpr std::uint32_t no_text = 0x2000'1234;
    ASSERT_EQ(system_line(no_text), report_lines::system_line(""));
    const std::string err = temp_file("no-text.err");
    EXPECT_EXIT(
        {
            leave_console(err);
            report_fatal_error(RunErrorNumber::read_failed, -4, "CONIN$", no_text);
        },
        ::testing::ExitedWithCode(39), "");
    std::vector<std::string> lines = crlf_lines(read_text(err));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], report_lines::no_system_text(no_text));
    EXPECT_EQ(lines[1], severe(39));
    EXPECT_EQ(lines[2], traceback_layout::header);
}

}  // namespace
}  // namespace wrap16::console
