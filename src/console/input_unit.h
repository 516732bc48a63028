// Standard input as records. A record of any length is read in pieces of at
// most one window, so the unit's memory never depends on what the input holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "console/byte_buffer.h"
#include "console/value_scan.h"
#include "platform/platform.h"

namespace wrap16::console {

// How a record is taken from the handle without losing what follows it: kept
// in the window, or given back to a file by moving its position.
enum class ReadingMode : std::uint8_t { Room, Block, Byte, LookAhead, Packet };

// The most a read asks for, so the most of a record the unit holds.
inline constexpr std::size_t window_size = platform::look_ahead_window;

struct LookAheadCloser {
    void operator()(platform::LookAhead* a) const { platform::close_look_ahead(a); }
};

// What of the last look is still ahead: the bytes the next reads will give,
// as long as every read gives what was looked at.
struct Ahead {
    const char* bytes = nullptr;
    std::size_t count = 0;  // 0: look again
    bool whole = false;     // one packet, which a read must take whole
};

struct InputUnit {
    platform::Handle handle;
    bool disk;                  // a file, when the unit was created
    ReadingMode mode;
    std::unique_ptr<platform::LookAhead, LookAheadCloser> ahead;  // LookAhead only
    Ahead view;                 // LookAhead only
    ByteBuffer buffer;          // bytes read; those from `used` on are not yet used
    std::size_t used = 0;
    bool mid_record = false;    // the last byte used was not an LF
    bool ends_record = false;   // the last read came short of its LF: the record ends with its bytes
    bool at_record_end = false; // the piece last given is an LF the window does not hold
    platform::OsError cut_short = 0;  // the code of a last read that a console event cut short, else 0
};

InputUnit make_input_unit(platform::Handle handle);

// At least one byte read and not yet used, or why there is none.
struct Piece {
    bool ok;
    std::string_view bytes;
    RunErrorNumber error;   // 24, 39 or 98 when !ok
    platform::OsError code; // the system's code, 0 when there is none
};

// A value's first byte (the blank records before it are passed over), the
// bytes of its record, or only where the rest of that record ends.
enum class Need : std::uint8_t { Value, Record, Rest };

// Never more of the input than the reader needs. Input that ends within a
// record, or a record a file's position moved over unread, ends with a lone
// LF that the input does not hold.
Piece next_piece(InputUnit& unit, Need need);
// The reader has used the first n bytes of the piece.
void use(InputUnit& unit, std::size_t n);
// Passes over the rest of the current record, up to and with its LF.
Piece pass_over_record(InputUnit& unit);
// What was read but not used goes back to a file, or is kept for the next call.
platform::OsError end_call(InputUnit& unit);

// One list value; the rest of its record is passed over. token_area: room for
// a quoted string's text.
ScanResult read_value(InputUnit& unit, char* token_area);

// On a failure it reports and ends the process instead of returning.
ReadOutcome read_list_integer();

}  // namespace wrap16::console
