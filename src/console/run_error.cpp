/*
 * Builds the message line of a run-time error report in a caller's buffer. format_message_line
 * takes the error's severity and template from run_error_table, then writes the severity prefix
 * and the template through fill. fill replaces %i, %d and %s and stops at a limit, while put and
 * put_number cut any piece that would pass it. The template part is held to max_text bytes, and
 * two bytes are held back for the closing CR LF, so a long device name shortens the line instead
 * of running past the buffer.
 */
#include "console/run_error.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

namespace wrap16::console {

namespace {

// Indexed by RunErrorSeverity.
constexpr std::array<const char*, 2> severity_prefix = {
    "runerr: error (%i): ",
    "runerr: severe (%i): ",
};

// The run-time error table, a case a row: -Wswitch names a number left
// without its row, so every number has one.
constexpr RunError run_error_table(RunErrorNumber number) {
    using enum RunErrorNumber;
    using enum RunErrorSeverity;
    // Each enumerator returns its own row; console_event's %s takes the event word that the caller
    // passes as device.
    switch (number) {
        case end_of_file: return {severe, "end-of-file during read, unit %d, file %s"};
        case write_failed: return {severe, "error during write, unit %d, file %s"};
        case read_failed: return {severe, "error during read, unit %d, file %s"};
        case no_memory: return {severe, "insufficient virtual memory"};
        case syntax_error: return {severe, "list-directed I/O syntax error, unit %d, file %s"};
        case conversion_error: return {severe, "input conversion error, unit %d, file %s"};
        case record_overflow: return {severe, "output statement overflows record, unit %d, file %s"};
        case no_buffer_memory:
            return {severe, "cannot allocate memory for the file buffer - out of memory, unit %d, file %s"};
        case console_event: return {error, "program aborting due to %s event"};
    }
    __builtin_unreachable();
}

constexpr std::size_t max_text = 392;

char* put(char* out, const char* limit, std::string_view s) {
    // As much of s as fits before limit is copied, so a piece that is too long is cut, never
    // skipped.
    std::size_t n = std::min(s.size(), static_cast<std::size_t>(limit - out));
    std::memcpy(out, s.data(), n);
    return out + n;
}

char* put_number(char* out, const char* limit, std::int64_t v) {
    char digits[24];
    // A 64-bit value has at most 20 characters with its sign, so to_chars always has room in 24
    // bytes.
    return put(out, limit, {digits, static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, v).ptr - digits)});
}

// Fills a template: %i the error number, %d the unit, %s the device.
char* fill(char* out, const char* limit, const char* t, RunErrorNumber number, std::int32_t unit,
           std::string_view device) {
    for (; *t && out < limit; ++t) {
        // A % before any other character is copied as it stands.
        if (t[0] == '%' && (t[1] == 'i' || t[1] == 'd' || t[1] == 's')) {
            ++t;
            out = *t == 's' ? put(out, limit, device) : put_number(out, limit, *t == 'i' ? number_of(number) : unit);
        } else {
            *out++ = *t;
        }
    }
    return out;
}

}  // namespace

std::size_t format_message_line(RunErrorNumber number, std::int32_t unit, std::string_view device, char* buffer,
                                std::size_t size) {
    const RunError e = run_error_table(number);
    const char* prefix = severity_prefix[static_cast<std::size_t>(e.severity)];
    const char* limit = buffer + size - 2;  // room for CR LF
    char* out = fill(buffer, limit, prefix, number, unit, device);
    char* text = out;
    // The cap counts from where the prefix ended, so it holds whatever the prefix's length.
    const char* text_limit = std::min<const char*>(text + max_text, limit);
    out = fill(out, text_limit, e.text, number, unit, device);
    out = put(out, buffer + size, "\r\n");
    return static_cast<std::size_t>(out - buffer);
}

}  // namespace wrap16::console
