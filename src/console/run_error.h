// How a run ends: fatal run-time error reports with their traceback,
// console interrupts, and the start and finish steps around the dialogue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/run_error_number.h"

namespace wrap16::console {

enum class RunErrorSeverity : std::uint8_t { none = 0, info = 1, warning = 2, error = 3, severe = 4 };

struct RunError {
    RunErrorNumber number;
    RunErrorSeverity severity;
    const char* text;  // printf template: %d the unit, %s the device or event word
};

// The row for number, or nullptr when the table has none.
const RunError* find_run_error(RunErrorNumber number);

// The message line with its CR LF, e.g. "runerr: severe (59): ...".
std::size_t format_message_line(RunErrorNumber number, std::int32_t unit, std::string_view device,
                                char* buffer, std::size_t size);

// A report being built in a buffer of fixed size.
struct ReportBuffer {
    char* data;
    std::size_t size;      // bytes used
    std::size_t capacity;  // including room for a terminating NUL
};

// Appends the traceback block of the calling thread, rows whole or not at
// all. The header only goes in when more than 80 bytes are left.
void append_traceback(ReportBuffer& report);
// The same rows from given code addresses; walk_failed adds the closing
// lines of a walk that broke off.
void append_traceback_rows(ReportBuffer& report, const std::uintptr_t* addresses, std::size_t count,
                           bool walk_failed);

inline constexpr std::size_t report_capacity = 16384;

// Writes the report to standard error and ends the process with number as
// its exit status.
[[noreturn]] void report_fatal_error(RunErrorNumber number, std::int32_t unit, std::string_view device,
                                     std::uint32_t os_code);

// Console control events: 0 control-C, 1 control-BREAK, 2 window-CLOSE.
bool handle_console_event(std::uint32_t event);

void start_run();
int finish_run();
[[noreturn]] void end_run(int status);

}  // namespace wrap16::console
