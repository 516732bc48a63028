// How a run ends: fatal error reports, console events, start and finish.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/run_error_number.h"

namespace wrap16::console {

// Writes the report to standard error and ends the process with number as
// its exit status.
[[noreturn]] void report_fatal_error(RunErrorNumber number, std::int32_t unit, std::string_view device,
                                     std::uint32_t os_code);

// Waits up to timeout_ms (event_surely_coming: without a bound) for another
// thread to begin ending the run, as a console event's handler does.
void wait_for_run_to_end(unsigned timeout_ms);

// A report's first line, the system's text of a failed call's error, is
// "runerr: " and that text in at most system_line_capacity bytes: the whole
// report leaves in one write.
inline constexpr std::string_view system_line_prefix = "runerr: ";
inline constexpr std::size_t system_line_capacity = 1100;
inline constexpr std::size_t system_text_room = system_line_capacity - system_line_prefix.size();

// Console event codes, as the platform gives them.
inline constexpr std::uint32_t window_close_event = 2;
// Ends the run with the event's report, as its handler does, where a failed
// call found the event; returns when the run already ends another way.
void raise_console_event(std::uint32_t event);

// Before the dialogue: console events are handled from now on.
void start_run();
// After the dialogue: closes the console streams; the exit status, 0.
int finish_run();

}  // namespace wrap16::console
