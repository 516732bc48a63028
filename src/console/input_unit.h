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
    ByteBuffer buffer;          // the current line, then any bytes after it
    std::size_t carry_start = 0;  // bytes read after the last line's LF
    std::size_t carry_count = 0;
};

InputUnit make_input_unit(platform::Handle handle);

// The next line of the unit, without its LF and trailing CRs. The view
// lives until the next call.
LineResult read_input_line(InputUnit& unit);

// One integer from standard input; on a failure it reports and ends the
// process instead of returning.
ReadOutcome read_list_integer();

}  // namespace wrap16::console
