#include "console/input_unit.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "console/run.h"

namespace wrap16::console {

namespace {

constexpr std::int32_t unit_number = -4;
constexpr const char* device = "CONIN$";
constexpr std::size_t first_block = 4096;

using platform::IoResult;

LineResult line_failure(RunErrorNumber e, platform::OsError code) { return {false, {}, e, code}; }

// What a reader leaves: when ok, the buffer holds the line up to its LF
// at `lf`; otherwise the call fails with `error` and the system's `code`.
struct Filled {
    bool ok;
    std::size_t lf;
    RunErrorNumber error;
    platform::OsError code;
};

Filled failed(RunErrorNumber e, platform::OsError code) { return {false, 0, e, code}; }
Filled line_ends_at(std::size_t lf) { return {true, lf, 0, 0}; }

// The input ended without a final LF: the line ends there. Only then is an
// LF added: one added after a line that has one would be given back to a
// file as if it had been read.
Filled input_ended_mid_line(ByteBuffer& b) {
    if (!b.append("\n", 1)) return failed(98, 0);
    return line_ends_at(b.size - 1);
}

// A console event that cuts a read short is taken on another thread: its
// handler is given this long to begin ending the run, so that the run ends
// with the event's report and not with the read's.
constexpr unsigned event_wait_ms = 1000;

// Every reader judges a read (or a look ahead) that brought no byte here.
// One that succeeded after part of the line had arrived met the end of the
// input: that ends the line. Any other ends the call with a failure, and
// the bytes read for the line are dropped.
Filled no_bytes(InputUnit& u, IoResult r) {
    if (r.error == platform::error_operation_aborted) wait_for_run_to_end(event_wait_ms);
    if (r.ok && u.buffer.size > 0) return input_ended_mid_line(u.buffer);
    if (r.ok) return failed(24, 0);
    if (r.error == platform::error_handle_eof) return failed(24, r.error);
    if (r.error == platform::error_broken_pipe && platform::is_standard_input(u.handle)) return failed(24, r.error);
    return failed(39, r.error);
}

// Appends what a read brought; true when it holds the line's LF, which
// `found` then gives. Bytes before `from` are known to hold none.
bool appended_line_end(ByteBuffer& b, std::size_t count, Filled& found) {
    std::size_t from = b.size;
    b.size += count;
    const void* lf = std::memchr(b.data + from, '\n', count);
    if (lf) found = line_ends_at(static_cast<std::size_t>(static_cast<const char*>(lf) - b.data));
    return lf != nullptr;
}

// Reads that ask for the free room in the buffer, but for no more than a
// block, which doubles while no LF comes. A read that brings less than it
// asked for and no LF ends the line.
Filled fill_by_chunks(InputUnit& u, std::size_t block) {
    ByteBuffer& b = u.buffer;
    for (Filled found{};; block = block > SIZE_MAX / 2 ? SIZE_MAX : block * 2) {
        if (!b.reserve(b.size + 1)) return failed(98, 0);
        std::size_t room = b.capacity - b.size;
        std::size_t ask = block < room ? block : room;
        IoResult r = platform::read(u.handle, b.data + b.size, ask);
        if (!r.ok || r.count == 0) return no_bytes(u, r);
        if (appended_line_end(b, r.count, found)) return found;
        if (r.count < ask) return input_ended_mid_line(b);
    }
}

// Room reads: each read asks for all the free room in the buffer.
Filled fill_by_room(InputUnit& u) { return fill_by_chunks(u, SIZE_MAX); }

// Block reads: the file position is moved back over what came after the
// line.
Filled fill_by_blocks(InputUnit& u) { return fill_by_chunks(u, first_block); }

// Byte reads: one byte per read, so nothing past the LF is ever taken.
Filled fill_by_bytes(InputUnit& u) {
    ByteBuffer& b = u.buffer;
    for (Filled found{};;) {
        if (!b.reserve(b.size + 1)) return failed(98, 0);
        IoResult r = platform::read(u.handle, b.data + b.size, 1);
        if (!r.ok || r.count == 0) return no_bytes(u, r);
        if (appended_line_end(b, 1, found)) return found;
    }
}

Filled fill_by_looking_ahead(InputUnit& u);

ReadingMode without_look_ahead(bool disk) { return disk ? ReadingMode::Block : ReadingMode::Byte; }

// Packets: a read takes a whole packet and drops what it has no room for,
// so every read has room for the next packet; a packet may end with or
// without an LF, or hold several lines, which are kept for the next calls.
Filled fill_by_packets(InputUnit& u) {
    ByteBuffer& b = u.buffer;
    for (Filled found{};;) {
        IoResult next = platform::next_packet_size(u.handle);
        if (!next.ok) return no_bytes(u, next);
        if (!b.reserve(b.size + (next.count > 0 ? next.count : 1))) return failed(98, 0);
        IoResult r = platform::read(u.handle, b.data + b.size, b.capacity - b.size);
        if (!r.ok || r.count == 0) return no_bytes(u, r);
        if (appended_line_end(b, r.count, found)) return found;
    }
}

// What lies beyond the line in the buffer: kept for the next line, or given
// back to a file by moving its position (never given back by the ways that
// keep it: a terminal or a packet cannot take it back).
enum class Beyond : std::uint8_t { Kept, GivenBackByAFile };

struct Way {
    ReadingMode mode;
    Filled (*fill)(InputUnit&);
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

// Looking ahead: the line is found first, then taken with one read of its
// length. The line is made of the bytes the read took, never of what was
// looked at, so another reader of the same pipe cannot make it misread
// (the read may then bring bytes past the LF: a file gets them back, other
// input keeps them). Where the system cannot look ahead, the unit reads a
// block from a file, a byte at a time from anything else.
Filled fill_by_looking_ahead(InputUnit& u) {
    ByteBuffer& b = u.buffer;
    for (Filled found{};;) {
        IoResult next = platform::next_line_length(u.ahead.get());
        if (!next.ok && next.error == platform::error_peek_unsupported) {
            u.ahead.reset();
            u.mode = without_look_ahead(u.disk);
            return way_of(u.mode).fill(u);
        }
        if (!next.ok || next.count == 0) return no_bytes(u, next);
        if (!b.reserve(b.size + next.count)) return failed(98, 0);
        IoResult r = platform::read(u.handle, b.data + b.size, next.count);
        if (!r.ok || r.count == 0) return no_bytes(u, r);
        platform::took(u.ahead.get(), b.data + b.size, r.count);
        if (appended_line_end(b, r.count, found)) return found;
    }
}

// A line is whatever comes before the LF, less the CRs at its end.
LineResult line_of(const char* begin, std::size_t length) {
    while (length > 0 && begin[length - 1] == '\r') --length;
    return {true, {begin, length}, 0, 0};
}

// The bytes kept from the last read hold a whole line: no read is made.
bool carried_line(InputUnit& u, LineResult& line) {
    if (u.carry_count == 0) return false;
    const char* start = u.buffer.data + u.carry_start;
    const void* lf = std::memchr(start, '\n', u.carry_count);
    if (!lf) return false;
    std::size_t length = static_cast<std::size_t>(static_cast<const char*>(lf) - start);
    u.carry_start += length + 1;
    u.carry_count -= length + 1;
    line = line_of(start, length);
    return true;
}

// Otherwise the kept bytes begin the line, and a reader completes it.
void begin_with_carried_bytes(InputUnit& u) {
    ByteBuffer& b = u.buffer;
    if (u.carry_count) std::memmove(b.data, b.data + u.carry_start, u.carry_count);
    b.size = u.carry_count;
    u.carry_start = u.carry_count = 0;
}

ReadingMode reading_mode(platform::Handle handle, platform::FileKind kind) {
    using platform::FileKind;
    if (!platform::is_standard_input(handle) || kind == FileKind::Character) return ReadingMode::Room;
    if (kind == FileKind::Packet) return ReadingMode::Packet;
    return ReadingMode::LookAhead;
}

}  // namespace

InputUnit make_input_unit(platform::Handle handle) {
    InputUnit u{};
    u.handle = handle;
    // What a handle is does not change while we hold it: ask once, not per line.
    platform::FileKind kind = platform::file_kind(handle);
    u.disk = kind == platform::FileKind::Disk;
    u.mode = reading_mode(handle, kind);
    if (u.mode == ReadingMode::LookAhead) {
        u.ahead.reset(platform::open_look_ahead(handle));
        if (!u.ahead) u.mode = without_look_ahead(u.disk);
    }
    return u;
}

LineResult read_input_line(InputUnit& u) {
    LineResult carried;
    if (carried_line(u, carried)) return carried;
    begin_with_carried_bytes(u);
    const Way& way = way_of(u.mode);  // before the fill, which may fall back
    Filled filled = way.fill(u);
    if (!filled.ok) return line_failure(filled.error, filled.code);
    ByteBuffer& b = u.buffer;
    std::size_t beyond = b.size - filled.lf - 1;
    if (way.beyond == Beyond::GivenBackByAFile && u.disk) {
        if (beyond > 0)
            if (platform::OsError e = platform::seek_back(u.handle, beyond)) return line_failure(39, e);
    } else {
        u.carry_start = filled.lf + 1;
        u.carry_count = beyond;
    }
    return line_of(b.data, filled.lf);
}

namespace {

// Created by the first read, kept for the life of the process.
InputUnit& standard_unit() {
    static InputUnit unit = [] {
        platform::OpenResult in = platform::standard_input();
        if (in.error != 0) report_fatal_error(39, unit_number, device, in.error);
        return make_input_unit(in.handle);
    }();
    return unit;
}

LineResult next_line(void* unit) { return read_input_line(*static_cast<InputUnit*>(unit)); }

}  // namespace

ReadOutcome read_list_integer() {
    InputUnit& unit = standard_unit();
    LineResult first = read_input_line(unit);
    if (!first.ok) report_fatal_error(first.error, unit_number, device, first.os_code);
    char* token_area = static_cast<char*>(std::malloc(token_area_size));
    if (!token_area) report_fatal_error(41, unit_number, device, 0);
    ScanResult r = scan_list_integer(first.line, LineSource{next_line, &unit}, token_area);
    std::free(token_area);
    if (!r.ok) report_fatal_error(r.error, unit_number, device, r.os_code);
    return r.outcome;
}

}  // namespace wrap16::console
