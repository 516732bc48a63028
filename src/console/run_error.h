#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/run_error_number.h"

namespace wrap16::console {

// Severe: the run ends with the error's number as status. Error: a console
// event's report. Nothing here reports and goes on, so no lower severities.
enum class RunErrorSeverity : std::uint8_t { error, severe };

struct RunError {
    RunErrorSeverity severity;
    const char* text;  // printf template: %d the unit, %s the device or event word
};

// The message line with its CR LF, e.g. "runerr: severe (59): ...".
std::size_t format_message_line(RunErrorNumber number, std::int32_t unit, std::string_view device,
                                char* buffer, std::size_t size);

}  // namespace wrap16::console
