#pragma once

#include <cstdint>

namespace wrap16::console {

// The run-time errors the program raises, by number; after a severe one
// the number is the exit status.
enum class RunErrorNumber : std::int32_t {
    end_of_file = 24,
    write_failed = 38,
    read_failed = 39,
    no_memory = 41,
    syntax_error = 59,
    conversion_error = 64,
    record_overflow = 66,
    no_buffer_memory = 98,
    console_event = 200,
};

constexpr int number_of(RunErrorNumber n) { return static_cast<int>(n); }

}  // namespace wrap16::console
