#pragma once

#include <cstddef>
#include <cstdint>

namespace wrap16::console {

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

}  // namespace wrap16::console
