#include "console/input_unit.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "console/blank_run.h"
#include "console/run.h"

namespace wrap16::console {

namespace {

constexpr std::int32_t unit_number = -4;
constexpr const char* device = "CONIN$";

using platform::IoResult;

Piece piece_of(const char* bytes, std::size_t count) { return {true, {bytes, count}, 0, 0}; }
Piece failed(RunErrorNumber e, platform::OsError code) { return {false, {}, e, code}; }

// The input ended within a record: the record ends there, with an LF the
// input does not hold (so none is ever given back to a file). Also the end
// of a record that went by unread.
Piece input_ends_record(InputUnit& u) {
    static const char lf = '\n';
    u.at_record_end = true;
    return piece_of(&lf, 1);
}

// Every reader judges a read (or a look ahead) that brought no byte here.
// One that succeeded within a record met the end of the input: that ends
// the record. Any other ends the call with a failure. A read that a
// console event cut short (or a terminal's hang-up, which is one) ends the
// call, whatever it brought: the event ends the run.
Piece no_bytes(InputUnit& u, IoResult r) {
    const bool cut = r.error == platform::error_operation_aborted || r.error == platform::error_hung_up;
    u.cut_short = cut ? r.error : 0;
    if (r.ok && u.mid_record && !cut) return input_ends_record(u);
    if (r.ok) return failed(24, 0);
    if (r.error == platform::error_handle_eof) return failed(24, r.error);
    if (r.error == platform::error_broken_pipe && platform::is_standard_input(u.handle)) return failed(24, r.error);
    return failed(39, r.error);
}

// One read of up to ask bytes into the empty window.
Piece read_into_window(InputUnit& u, std::size_t ask) {
    IoResult r = platform::read(u.handle, u.buffer.data, ask);
    if (!r.ok || r.count == 0) return no_bytes(u, r);
    u.buffer.size = r.count;
    return piece_of(u.buffer.data, r.count);
}

// A read that brings less than it asked for and no LF met the end of what
// there is to read now (a terminal gives a line cut short by its
// end-of-file key so): the record ends with its bytes.
Piece fill_ending_short(InputUnit& u, std::size_t ask) {
    Piece p = read_into_window(u, ask);
    if (p.ok) u.ends_record = u.buffer.size < ask && !std::memchr(u.buffer.data, '\n', u.buffer.size);
    return p;
}

// Room reads: a console gives a typed line per read, and some consoles fail
// a read that asks for much more than a line.
constexpr std::size_t room_ask = 8192;
Piece fill_by_room(InputUnit& u, Need) { return fill_ending_short(u, room_ask); }

// Block reads: a window at a time, and what comes after the record goes
// back to the file at the end of the call.
Piece fill_by_blocks(InputUnit& u, Need) { return fill_ending_short(u, window_size); }

// Byte reads: one byte per read, so nothing past the LF is ever taken.
Piece fill_by_bytes(InputUnit& u, Need) { return read_into_window(u, 1); }

Piece fill_by_looking_ahead(InputUnit& u, Need need);

ReadingMode without_look_ahead(bool disk) { return disk ? ReadingMode::Block : ReadingMode::Byte; }

// Packets: a read takes a whole packet and drops what it has no room for,
// so every read has room for the next packet; a packet may end with or
// without an LF, or hold several records, which are kept for the next calls.
Piece fill_by_packets(InputUnit& u, Need) {
    IoResult next = platform::next_packet_size(u.handle);
    if (!next.ok) return no_bytes(u, next);
    if (!u.buffer.reserve(std::max(next.count, std::size_t{1}))) return failed(98, 0);
    return read_into_window(u, u.buffer.capacity);
}

// What lies beyond what was used in the window at the end of a call: kept
// for the next call, or given back to a file by moving its position (never
// given back by the ways that keep it: a terminal or a packet cannot take
// it back).
enum class Beyond : std::uint8_t { Kept, GivenBackByAFile };

struct Way {
    ReadingMode mode;
    Piece (*fill)(InputUnit&, Need need);
    Beyond beyond;
};

// Indexed by ReadingMode: each row names its own, and the build checks it.
constexpr Way ways[] = {
    {ReadingMode::Room, fill_by_room, Beyond::Kept},
    {ReadingMode::Block, fill_by_blocks, Beyond::GivenBackByAFile},
    {ReadingMode::Byte, fill_by_bytes, Beyond::GivenBackByAFile},  // never reads past the LF
    {ReadingMode::LookAhead, fill_by_looking_ahead, Beyond::GivenBackByAFile},
    {ReadingMode::Packet, fill_by_packets, Beyond::Kept},
};

constexpr bool every_row_in_its_place() {
    for (std::size_t i = 0; i < std::size(ways); ++i)
        if (static_cast<std::size_t>(ways[i].mode) != i) return false;
    return std::size(ways) == static_cast<std::size_t>(ReadingMode::Packet) + 1;
}
static_assert(every_row_in_its_place(), "ways[] is indexed by ReadingMode");

const Way& way_of(ReadingMode m) { return ways[static_cast<std::size_t>(m)]; }

struct Take {
    std::size_t length;  // how much of what waits the reader needs
    bool blank;          // all of it blank records, or part of one
};

// Up to and with the next LF; or, while the reader looks for a value,
// every blank record before it as well (they are this call's to pass
// over). All that waits where no LF comes.
Take take_of(const char* bytes, std::size_t count, Need need) {
    const std::size_t from = need == Need::Value ? blank_run(bytes, count) : 0;
    if (from == count) return {count, need == Need::Value};
    const void* lf = std::memchr(bytes + from, '\n', count - from);
    return {lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - bytes) + 1 : count, false};
}

// Looking ahead: what the reader needs is found first, then taken with one
// read of its length. What the reader gets is the bytes the read took,
// never what was looked at, so another reader of the same pipe cannot make
// it misread (the read may then bring bytes it does not need: a file gets
// them back, other input keeps them). In a file, blank records and the
// rest of a value's record go by unread: nothing can take them meanwhile.
// Where the system cannot look ahead, the unit reads a block from a file,
// a byte at a time from anything else.
Piece fill_by_looking_ahead(InputUnit& u, Need need) {
    for (;;) {
        platform::View v = platform::peek(u.ahead.get());
        if (!v.result.ok && v.result.error == platform::error_peek_unsupported) {
            u.ahead.reset();
            u.mode = without_look_ahead(u.disk);
            return way_of(u.mode).fill(u, need);
        }
        if (!v.result.ok && v.result.error == platform::error_nothing_waiting) return fill_by_bytes(u, need);
        if (!v.result.ok || v.result.count == 0) return no_bytes(u, v.result);
        Take t = v.whole ? Take{v.result.count, false} : take_of(v.bytes, v.result.count, need);
        if ((t.blank || need == Need::Rest) && platform::skip(u.ahead.get(), t.length) == 0) {
            const bool lf = v.bytes[t.length - 1] == '\n';
            u.mid_record = !lf;
            if (need == Need::Rest && lf) return input_ends_record(u);
            continue;
        }
        Piece p = read_into_window(u, std::min(t.length, window_size));
        if (p.ok) platform::took(u.ahead.get(), u.buffer.data, u.buffer.size);
        return p;
    }
}

ReadingMode reading_mode(platform::Handle handle, platform::FileKind kind) {
    using platform::FileKind;
    if (!platform::is_standard_input(handle) || kind == FileKind::Character) return ReadingMode::Room;
    if (kind == FileKind::Packet) return ReadingMode::Packet;
    return ReadingMode::LookAhead;
}

ScanResult scan_failure(RunErrorNumber e, platform::OsError code) { return {false, {}, e, code}; }

}  // namespace

InputUnit make_input_unit(platform::Handle handle) {
    InputUnit u{};
    u.handle = handle;
    // What a handle is does not change while we hold it: ask once, not per record.
    platform::FileKind kind = platform::file_kind(handle);
    u.disk = kind == platform::FileKind::Disk;
    u.mode = reading_mode(handle, kind);
    if (u.mode == ReadingMode::LookAhead) {
        u.ahead.reset(platform::open_look_ahead(handle));
        if (!u.ahead) u.mode = without_look_ahead(u.disk);
    }
    return u;
}

Piece next_piece(InputUnit& u, Need need) {
    u.at_record_end = false;
    if (u.used < u.buffer.size) return piece_of(u.buffer.data + u.used, u.buffer.size - u.used);
    if (u.mid_record && u.ends_record) {
        u.ends_record = false;
        return input_ends_record(u);
    }
    u.buffer.size = u.used = 0;
    u.ends_record = false;
    // The window is had once and kept: its want is the only memory failure
    // of reading, whatever the input holds.
    if (!u.buffer.reserve(window_size)) return failed(98, 0);
    return way_of(u.mode).fill(u, need);
}

void use(InputUnit& u, std::size_t n) {
    if (n == 0) return;
    if (u.at_record_end) {
        u.at_record_end = false;
        u.mid_record = false;
        return;
    }
    u.used += n;
    u.mid_record = u.buffer.data[u.used - 1] != '\n';
}

Piece pass_over_record(InputUnit& u) {
    for (;;) {
        Piece p = next_piece(u, Need::Rest);
        if (!p.ok) return p;
        const void* lf = std::memchr(p.bytes.data(), '\n', p.bytes.size());
        use(u, lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - p.bytes.data()) + 1 : p.bytes.size());
        if (lf) return piece_of(nullptr, 0);
    }
}

platform::OsError end_call(InputUnit& u) {
    const std::size_t beyond = u.buffer.size - u.used;
    if (way_of(u.mode).beyond != Beyond::GivenBackByAFile || !u.disk) return 0;
    u.buffer.size = u.used = 0;
    u.ends_record = false;
    return beyond > 0 ? platform::seek_back(u.handle, beyond) : 0;
}

ScanResult read_value(InputUnit& u, char* token_area) {
    ValueScan scan(token_area);
    for (;;) {
        Piece p = next_piece(u, scan.seeking() ? Need::Value : Need::Record);
        // Inside a quoted string any failure to go on is a syntax error.
        if (!p.ok) return scan.in_quoted_string() ? scan_failure(59, 0) : scan_failure(p.error, p.code);
        ValueScan::Progress g = scan.feed(p.bytes);
        use(u, g.used);
        if (g.step == ValueScan::Step::More) continue;
        // What is left of a failed record is never read: the run ends.
        if (g.step == ValueScan::Step::Failed) return scan.result();
        if (!scan.record_ended()) {
            Piece rest = pass_over_record(u);
            if (!rest.ok) return scan_failure(rest.error, rest.code);
        }
        if (platform::OsError e = end_call(u)) return scan_failure(39, e);
        return scan.result();
    }
}

namespace {

// Created by the first read, kept for the life of the process; null, with
// the system's code, where standard input could not be had (on Windows its
// handle may be invalid and the console not open).
struct StandardUnit {
    InputUnit* unit;
    platform::OsError error;
};

StandardUnit standard_unit() {
    static const platform::OpenResult in = platform::standard_input();
    if (in.error != 0) return {nullptr, in.error};
    static InputUnit unit = make_input_unit(in.handle);
    return {&unit, 0};
}

// The one place where a failed read ends the run. A failure that an event
// caused ends it with that event: a hang-up is raised here; an event that
// may be on its way (it cut the read short, or ended the writer of our
// input) is waited for as long as the system says.
[[noreturn]] void report_read_failure(const InputUnit& unit, RunErrorNumber error, platform::OsError code) {
    if (unit.cut_short == platform::error_hung_up) raise_console_event(window_close_event);
    if (unit.cut_short != 0 || error == 24 || error == 39)
        wait_for_run_to_end(platform::event_wait_ms(unit.cut_short != 0 ? unit.cut_short : code));
    report_fatal_error(error, unit_number, device, code);
}

}  // namespace

// The first input of the call is read before the token area is taken: an
// input that has ended is reported as such, whatever memory there is.
ReadOutcome read_list_integer() {
    const StandardUnit in = standard_unit();
    if (!in.unit) report_fatal_error(39, unit_number, device, in.error);
    InputUnit& unit = *in.unit;
    Piece first = next_piece(unit, Need::Value);
    if (!first.ok) report_read_failure(unit, first.error, first.code);
    char* token_area = static_cast<char*>(std::malloc(token_area_size));
    if (!token_area) report_fatal_error(41, unit_number, device, 0);
    ScanResult r = read_value(unit, token_area);
    std::free(token_area);
    if (!r.ok) report_read_failure(unit, r.error, r.os_code);
    return r.outcome;
}

}  // namespace wrap16::console
