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

Piece piece_of(const char* bytes, std::size_t count) { return {true, {bytes, count}, {}, 0}; }
Piece failed(RunErrorNumber e, platform::OsError code) { return {false, {}, e, code}; }

// The LF is not in the window, so it is never given back to a file.
Piece input_ends_record(InputUnit& u) {
    static const char lf = '\n';
    u.at_record_end = true;
    return piece_of(&lf, 1);
}

// The input has ended: a read that brought no byte, or one that failed
// because there is no more (on Windows a pipe whose writer has gone fails
// the read, where Linux reads no byte).
bool input_ended(const InputUnit& u, IoResult r) {
    return r.ok || r.error == platform::error_handle_eof ||
           (r.error == platform::error_broken_pipe && platform::is_standard_input(u.handle));
}

// A record that has begun ends with the input, however the system tells
// the end: the same bytes give the same answers from a file or a pipe, on
// either system. Only an end before the record's first byte is failure 24,
// and it keeps the system's code, whose text the report shows. A read that
// a console event cut short (a hang-up is one) ends the call, whatever it
// brought: the event ends the run.
Piece no_bytes(InputUnit& u, IoResult r) {
    const bool cut = r.error == platform::error_operation_aborted || r.error == platform::error_hung_up;
    u.cut_short = cut ? r.error : 0;
    if (!input_ended(u, r)) return failed(RunErrorNumber::read_failed, r.error);
    if (u.mid_record && !cut) return input_ends_record(u);
    return failed(RunErrorNumber::end_of_file, r.ok ? 0 : r.error);
}

Piece read_into_window(InputUnit& u, std::size_t ask) {
    IoResult r = platform::read(u.handle, u.buffer.data, ask);
    if (!r.ok || r.count == 0) return no_bytes(u, r);
    u.buffer.size = r.count;
    return piece_of(u.buffer.data, r.count);
}

// A terminal gives a line cut short by its end-of-file key as a short read
// with no LF: the record ends with its bytes.
Piece fill_ending_short(InputUnit& u, std::size_t ask) {
    Piece p = read_into_window(u, ask);
    if (p.ok) u.ends_record = u.buffer.size < ask && !std::memchr(u.buffer.data, '\n', u.buffer.size);
    return p;
}

// A console gives a typed line per read, and some consoles fail a read that
// asks for much more than a line.
constexpr std::size_t room_ask = 8192;
Piece fill_by_room(InputUnit& u, Need) { return fill_ending_short(u, room_ask); }

Piece fill_by_blocks(InputUnit& u, Need) { return fill_ending_short(u, window_size); }

// A pipe cannot take bytes back: never read past the LF.
Piece fill_by_bytes(InputUnit& u, Need) { return read_into_window(u, 1); }

Piece fill_by_looking_ahead(InputUnit& u, Need need);

ReadingMode without_look_ahead(bool disk) { return disk ? ReadingMode::Block : ReadingMode::Byte; }

// A read takes a whole packet and drops what it has no room for: every read
// has room for the next packet.
Piece fill_by_packets(InputUnit& u, Need) {
    IoResult next = platform::next_packet_size(u.handle);
    if (!next.ok) return no_bytes(u, next);
    if (!u.buffer.reserve(std::max(next.count, std::size_t{1}))) return failed(RunErrorNumber::no_buffer_memory, 0);
    return read_into_window(u, u.buffer.capacity);
}

// A terminal or a packet cannot take back what was read past the record.
enum class Beyond : std::uint8_t { Kept, GivenBackByAFile };

struct Way {
    ReadingMode mode;
    Piece (*fill)(InputUnit&, Need need);
    Beyond beyond;
};

constexpr Way ways[] = {
    {ReadingMode::Room, fill_by_room, Beyond::Kept},
    {ReadingMode::Block, fill_by_blocks, Beyond::GivenBackByAFile},
    {ReadingMode::Byte, fill_by_bytes, Beyond::GivenBackByAFile},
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

// Up to and with the next LF (all that waits if none); when seeking a value,
// the blank records before it too.
Take take_of(const char* bytes, std::size_t count, Need need) {
    const std::size_t from = need == Need::Value ? blank_run(bytes, count) : 0;
    if (from == count) return {count, need == Need::Value};
    const void* lf = std::memchr(bytes + from, '\n', count - from);
    return {lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - bytes) + 1 : count, false};
}

void move_past(Ahead& a, std::size_t count) {
    a.bytes += count;
    a.count -= count;
}

// One look serves the reads that follow it while each gives the bytes it
// showed. If the bytes taken are not the bytes seen, another reader has
// been at the input: look again.
void took(Ahead& a, const char* bytes, std::size_t count) {
    if (count <= a.count && std::memcmp(bytes, a.bytes, count) == 0) move_past(a, count);
    else a.count = 0;
}

// The reader gets the bytes the read took, never those looked at: another
// reader of the pipe may take them in between. Nothing can in a file, so
// there a view of blank records alone, and a record's rest, go by unread.
Piece fill_by_looking_ahead(InputUnit& u, Need need) {
    Ahead& a = u.view;
    for (;;) {
        if (a.count == 0) {
            platform::View v = platform::peek(u.ahead.get());
            if (!v.result.ok && v.result.error == platform::error_peek_unsupported) {
                u.ahead.reset();
                u.mode = without_look_ahead(u.disk);
                return way_of(u.mode).fill(u, need);
            }
            if (!v.result.ok && v.result.error == platform::error_nothing_waiting) return fill_by_bytes(u, need);
            if (!v.result.ok || v.result.count == 0) return no_bytes(u, v.result);
            a = {v.bytes, v.result.count, v.whole};
        }
        Take t = a.whole ? Take{a.count, false} : take_of(a.bytes, a.count, need);
        if ((t.blank || need == Need::Rest) && platform::skip(u.ahead.get(), t.length) == 0) {
            const bool lf = a.bytes[t.length - 1] == '\n';
            move_past(a, t.length);
            u.mid_record = !lf;
            if (need == Need::Rest && lf) return input_ends_record(u);
            continue;
        }
        Piece p = read_into_window(u, std::min(t.length, window_size));
        if (p.ok) took(a, u.buffer.data, u.buffer.size);
        return p;
    }
}

ReadingMode reading_mode(platform::Handle handle, platform::FileKind kind) {
    using platform::FileKind;
    if (!platform::is_standard_input(handle) || kind == FileKind::Character) return ReadingMode::Room;
    // A system with no packet input has no call that sizes a packet.
    if (kind == FileKind::Packet && platform::next_packet_size) return ReadingMode::Packet;
    return ReadingMode::LookAhead;
}

ScanResult scan_failure(RunErrorNumber e, platform::OsError code) { return {false, {}, e, code}; }

}  // namespace

InputUnit make_input_unit(platform::Handle handle) {
    InputUnit u{};
    u.handle = handle;
    // What a handle is does not change while we hold it: asked once.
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
    // Had once and kept: the only memory failure of reading, whatever the input.
    if (!u.buffer.reserve(window_size)) return failed(RunErrorNumber::no_buffer_memory, 0);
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
        if (!p.ok) return scan.in_quoted_string() ? scan_failure(RunErrorNumber::syntax_error, 0) : scan_failure(p.error, p.code);
        ValueScan::Progress g = scan.feed(p.bytes);
        use(u, g.used);
        if (g.step == ValueScan::Step::More) continue;
        // What is left of a failed record is never read: the run ends.
        if (g.step == ValueScan::Step::Failed) return scan.result();
        if (!scan.record_ended()) {
            Piece rest = pass_over_record(u);
            if (!rest.ok) return scan_failure(rest.error, rest.code);
        }
        if (platform::OsError e = end_call(u)) return scan_failure(RunErrorNumber::read_failed, e);
        return scan.result();
    }
}

namespace {

// Null, with the system's code, where standard input cannot be had (on
// Windows its handle may be invalid and the console not open).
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

// The one place where a failed read ends the run; one an event caused ends
// it with that event (raised for a hang-up, else waited for).
[[noreturn]] void report_read_failure(const InputUnit& unit, RunErrorNumber error, platform::OsError code) {
    if (unit.cut_short == platform::error_hung_up) raise_console_event(window_close_event);
    if (unit.cut_short != 0 || error == RunErrorNumber::end_of_file || error == RunErrorNumber::read_failed)
        wait_for_run_to_end(platform::event_wait_ms(unit.cut_short != 0 ? unit.cut_short : code));
    report_fatal_error(error, unit_number, device, code);
}

}  // namespace

// Read before the token area is taken: ended input is reported as such,
// whatever memory there is.
ReadOutcome read_list_integer() {
    const StandardUnit in = standard_unit();
    if (!in.unit) report_fatal_error(RunErrorNumber::read_failed, unit_number, device, in.error);
    InputUnit& unit = *in.unit;
    Piece first = next_piece(unit, Need::Value);
    if (!first.ok) report_read_failure(unit, first.error, first.code);
    // Had at the first value and kept for the next ones: had and freed for
    // each, it cost an answer some 300 instructions.
    static char* token_area = nullptr;
    if (!token_area) token_area = static_cast<char*>(std::malloc(token_area_size));
    if (!token_area) report_fatal_error(RunErrorNumber::no_memory, unit_number, device, 0);
    ScanResult r = read_value(unit, token_area);
    if (!r.ok) report_read_failure(unit, r.error, r.os_code);
    return r.outcome;
}

}  // namespace wrap16::console
