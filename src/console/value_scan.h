// The list-value scan: finds one integer value in lines of input text.
// It is a pure function over lines; further lines come from a LineSource,
// so it runs the same over standard input, a test table or a fuzzer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/run_error_number.h"

namespace wrap16::console {

// One line (without its line end), or why there is none.
struct LineResult {
    bool ok;
    std::string_view line;
    RunErrorNumber error;  // 24, 39 or 98 when !ok
    std::uint32_t os_code; // the system's code, 0 when there is none
};

struct LineSource {
    LineResult (*next)(void* context);
    void* context;
};

struct ReadOutcome {
    enum class Kind : std::uint8_t { Value, Unchanged };
    Kind kind;
    std::int32_t value;  // Value only
    static constexpr ReadOutcome Value(std::int32_t n) { return {Kind::Value, n}; }
    static constexpr ReadOutcome Unchanged() { return {Kind::Unchanged, 0}; }
    friend constexpr bool operator==(const ReadOutcome&, const ReadOutcome&) = default;
};

struct ScanResult {
    bool ok;
    ReadOutcome outcome;    // when ok
    RunErrorNumber error;   // when !ok
    std::uint32_t os_code;  // when !ok: the code of a failed read, else 0
};

// Room for a quoted string's text: the text may hold token_limit bytes.
inline constexpr std::size_t token_area_size = 2050;
inline constexpr std::size_t token_limit = token_area_size - 1;

// Scans one value starting at the beginning of first_line, reading further
// lines from more only while the value has not begun (or a quoted string
// runs on). The rest of the line after the value is never looked at.
ScanResult scan_list_integer(std::string_view first_line, LineSource more, char* token_area);

}  // namespace wrap16::console
