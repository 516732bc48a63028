// The lines of a report as the tests expect them, written once for every
// test program: the program's own table (src/console/run_error.cpp) is
// what they check, so they never take their texts from it.
#pragma once

#include <stdexcept>
#include <string>

namespace report_lines {

// The unit and file a severe error names: the console's input, its
// output, or none.
inline constexpr const char* on_input = ", unit -4, file CONIN$";
inline constexpr const char* on_output = ", unit -1, file CONOUT$";
inline constexpr const char* on_nothing = "";

struct Severe {
    int number;  // the message's, and the run's exit status
    const char* text;
    const char* names;
};

inline constexpr Severe severe_errors[] = {
    {24, "end-of-file during read", on_input},
    {38, "error during write", on_output},
    {39, "error during read", on_input},
    {41, "insufficient virtual memory", on_nothing},
    {59, "list-directed I/O syntax error", on_input},
    {64, "input conversion error", on_input},
    {66, "output statement overflows record", on_output},
    {98, "cannot allocate memory for the file buffer - out of memory", on_input},
};

// The message line of severe error n, without its CR LF.
inline std::string severe(int n) {
    for (const Severe& e : severe_errors)
        if (e.number == n) return "runerr: severe (" + std::to_string(n) + "): " + e.text + e.names;
    throw std::out_of_range("no severe error " + std::to_string(n) + " in the tests' table");
}

// The message line of a console event's report, e.g. event("control-C").
inline std::string event(const std::string& word) {
    return "runerr: error (200): program aborting due to " + word + " event";
}

// The line before the message: the system's text for the failed call's
// error, or what stands for a text the system does not have.
inline std::string system_line(const std::string& text) { return "runerr: " + text; }
inline std::string no_system_text(unsigned long code) {
    return system_line("FormatMessage failed for sysmem message number " + std::to_string(code));
}

}  // namespace report_lines
