// Standard input as lines: the one input unit of the process, and the
// reading of one integer from it by the list-value rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "console/byte_buffer.h"
#include "console/value_scan.h"
#include "platform/platform.h"

namespace wrap16::console {

// How the unit takes a line from its handle without losing what follows:
// Room    asks for all the free room in the buffer and keeps what comes
//         after the line for the next one (a terminal, or any handle that
//         is not standard input);
// Block   asks for a block and gives back, by moving the file position,
//         what came after the line (a file);
// Byte    asks for one byte at a time, never past the line (a pipe);
// LookAhead finds the line first and takes it with one read of exactly its
//         length, where the system can look ahead (a file, pipe or socket);
//         it falls back to Block or Byte where it cannot;
// Packet  gives each read room for a whole packet and keeps what comes
//         after the line (input where a read takes a whole packet).
enum class ReadingMode : std::uint8_t { Room, Block, Byte, LookAhead, Packet };

struct LookAheadCloser {
    void operator()(platform::LookAhead* a) const { platform::close_look_ahead(a); }
};

struct InputUnit {
    platform::Handle handle;
    bool disk;                  // a file, when the unit was created
    ReadingMode mode;
    std::unique_ptr<platform::LookAhead, LookAheadCloser> ahead;  // LookAhead only
    ByteBuffer buffer;          // the current line, then any bytes after it
    std::size_t carry_start = 0;  // bytes kept after the last line's LF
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
