// Standard input as records: the one input unit of the process, and the
// reading of one integer from it by the list-value rules. A record of any
// length is read in pieces of at most one window, so the memory the unit
// holds never depends on what the input holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "console/byte_buffer.h"
#include "console/value_scan.h"
#include "platform/platform.h"

namespace wrap16::console {

// How the unit takes a record from its handle without losing what follows:
// Room    asks for all the free room in its window and keeps what comes
//         after the record for the next one (a terminal, or any handle that
//         is not standard input);
// Block   asks for a block and gives back, by moving the file position,
//         what came after the record (a file);
// Byte    asks for one byte at a time, never past the record (a pipe);
// LookAhead looks at what waits first, and takes with one read all of it
//         that belongs to the records it needs (a file, pipe or socket);
//         it falls back to Block or Byte where it cannot look;
// Packet  gives each read room for a whole packet and keeps what comes
//         after the record (input where a read takes a whole packet).
enum class ReadingMode : std::uint8_t { Room, Block, Byte, LookAhead, Packet };

// The most a read asks for, and so the most of a record the unit holds: a
// look ahead shows no more than a read can take.
inline constexpr std::size_t window_size = platform::look_ahead_window;

struct LookAheadCloser {
    void operator()(platform::LookAhead* a) const { platform::close_look_ahead(a); }
};

struct InputUnit {
    platform::Handle handle;
    bool disk;                  // a file, when the unit was created
    ReadingMode mode;
    std::unique_ptr<platform::LookAhead, LookAheadCloser> ahead;  // LookAhead only
    ByteBuffer buffer;          // bytes read; those from `used` on are not yet used
    std::size_t used = 0;
    bool mid_record = false;    // the last byte used was not an LF
    bool ends_record = false;   // the last read came short of its LF: the record ends with its bytes
    bool at_record_end = false; // the piece last given is an LF the window does not hold
    platform::OsError cut_short = 0;  // the code of a last read that a console event cut short, else 0
};

InputUnit make_input_unit(platform::Handle handle);

// What a reader of the unit looks at next: at least one byte of input,
// read and not yet used, or why there is none.
struct Piece {
    bool ok;
    std::string_view bytes;
    RunErrorNumber error;   // 24, 39 or 98 when !ok
    platform::OsError code; // the system's code, 0 when there is none
};

// What the reader needs of the input next: the first byte of a value (every
// blank record before it is this call's to pass over), the bytes of the
// value's record, or only where the rest of that record ends.
enum class Need : std::uint8_t { Value, Record, Rest };

// The bytes the unit holds, or newly read ones where it holds none; never
// more of the input than the reader needs. An input that ends within a
// record ends the record: the piece is then a lone LF, which the input
// does not hold. Bytes the reader needs not see may go by unread (a file's
// position moves over them), and a record passed over so ends with such a
// lone LF too.
Piece next_piece(InputUnit& unit, Need need);
// The reader has used the first n bytes of the piece.
void use(InputUnit& unit, std::size_t n);
// Passes over the rest of the current record, up to and with its LF.
Piece pass_over_record(InputUnit& unit);
// At the end of a call: what the unit has read but not used goes back to
// a file (the position moves back over it), or is kept for the next call.
platform::OsError end_call(InputUnit& unit);

// One value from the unit, by the list-value rules: the scan is fed from
// the unit until the value is decided, and the rest of its record is
// passed over. token_area: room for a quoted string's text.
ScanResult read_value(InputUnit& unit, char* token_area);

// One integer from standard input; on a failure it reports and ends the
// process instead of returning.
ReadOutcome read_list_integer();

}  // namespace wrap16::console
