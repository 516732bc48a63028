// Standard input as lines: the one input unit of the process, and the
// reading of one integer from it by the list-value rules.
#pragma once

#include <cstddef>

#include "console/byte_buffer.h"
#include "console/value_scan.h"
#include "platform/platform.h"

namespace wrap16::console {

struct InputUnit {
    platform::Handle handle;
    bool disk;                  // a file, when the unit was created
    bool character;             // a console or another character device
    ByteBuffer buffer;          // the current line, then any bytes after it
    std::size_t carry_start = 0;  // bytes read after the last line's LF
    std::size_t carry_count = 0;
    // Bytes looked at ahead of the next read but not taken; lines are found
    // here and then taken with one read of their length.
    ByteBuffer window;
    std::size_t window_start = 0;
    std::size_t window_count = 0;
    bool peek_unsupported = false;
};

InputUnit make_input_unit(platform::Handle handle);

// The next line of the unit, without its LF and trailing CRs. The view
// lives until the next call.
LineResult read_input_line(InputUnit& unit);

// One integer from standard input; on a failure it reports and ends the
// process instead of returning.
ReadOutcome read_list_integer();

}  // namespace wrap16::console
