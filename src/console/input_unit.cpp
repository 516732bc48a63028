#include "console/input_unit.h"

#include <cstdlib>
#include <cstring>

#include "console/run.h"

namespace wrap16::console {

namespace {

constexpr std::int32_t unit_number = -4;
constexpr const char* device = "CONIN$";
constexpr std::size_t first_block = 4096;

constexpr std::size_t window_size = 65536;

// Byte reads never take more than the line; block reads give back what they
// took beyond it; room reads keep it for the next line. Where the system
// can look ahead, a line is found first and then taken with one read of
// exactly its length, which keeps the same promise with far fewer calls.
enum class Mode : std::uint8_t { Byte, Block, Room, Peek };

Mode reading_mode(const InputUnit& u) {
    if (!platform::is_standard_input(u.handle) || u.character) return Mode::Room;
    if (!u.peek_unsupported) return Mode::Peek;
    return u.disk ? Mode::Block : Mode::Byte;
}

LineResult line_failure(RunErrorNumber e, platform::OsError code) { return {false, {}, e, code}; }

// A line is whatever comes before the LF, less the CRs at its end.
LineResult line_of(const char* begin, std::size_t length) {
    while (length > 0 && begin[length - 1] == '\r') --length;
    return {true, {begin, length}, 0, 0};
}

// A read that failed, or brought no byte, ends the call with a failure.
// A console event may have cut it short: let its handler go first.
LineResult judge_empty_read(const InputUnit& u, platform::IoResult r) {
    if (r.error == platform::error_operation_aborted) platform::yield_processor();
    if (r.ok) return line_failure(24, 0);
    if (r.error == platform::error_handle_eof) return line_failure(24, r.error);
    if (r.error == platform::error_broken_pipe && platform::is_standard_input(u.handle))
        return line_failure(24, r.error);
    return line_failure(39, r.error);
}

platform::IoResult fill_window(InputUnit& u) {
    if (!u.window.reserve(window_size)) return {false, 0, platform::error_peek_unsupported};
    platform::IoResult r = platform::peek(u.handle, u.window.data, window_size);
    u.window_start = 0;
    u.window_count = r.ok ? r.count : 0;
    return r;
}

// Up to and with the first LF in the window, or all of it.
std::size_t peeked_line_length(const InputUnit& u) {
    const char* w = u.window.data + u.window_start;
    const void* lf = std::memchr(w, '\n', u.window_count);
    return lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - w) + 1 : u.window_count;
}

// The line is made of the bytes the read took, never of the copy. While
// they are the bytes peeked, the rest of the window still stands for what
// comes next; otherwise another reader has been at the input: look again.
void took_from_window(InputUnit& u, const char* taken, std::size_t count) {
    if (count <= u.window_count && std::memcmp(taken, u.window.data + u.window_start, count) == 0) {
        u.window_start += count;
        u.window_count -= count;
    } else {
        u.window_count = 0;
    }
}

}  // namespace

InputUnit make_input_unit(platform::Handle handle) {
    InputUnit u{};
    u.handle = handle;
    // What a handle is does not change while we hold it: ask once, not per line.
    platform::FileKind kind = platform::file_kind(handle);
    u.disk = kind == platform::FileKind::Disk;
    u.character = kind == platform::FileKind::Character;
    return u;
}

LineResult read_input_line(InputUnit& u) {
    ByteBuffer& b = u.buffer;
    const void* carried_lf = u.carry_count ? std::memchr(b.data + u.carry_start, '\n', u.carry_count) : nullptr;
    if (carried_lf) {
        const char* line = b.data + u.carry_start;
        std::size_t length = static_cast<std::size_t>(static_cast<const char*>(carried_lf) - line);
        u.carry_start += length + 1;
        u.carry_count -= length + 1;
        return line_of(line, length);
    }
    if (u.carry_count) std::memmove(b.data, b.data + u.carry_start, u.carry_count);
    b.size = u.carry_count;
    u.carry_start = u.carry_count = 0;

    Mode mode = reading_mode(u);
    std::size_t block = first_block;
    std::size_t searched = 0;  // bytes known to hold no LF
    const char* lf = nullptr;
    while (!lf) {
        if (mode == Mode::Peek && u.window_count == 0) {
            platform::IoResult r = fill_window(u);
            if (!r.ok && r.error == platform::error_peek_unsupported) {
                u.peek_unsupported = true;
                mode = reading_mode(u);
                continue;
            }
            if (!r.ok || (r.count == 0 && b.size == 0)) return judge_empty_read(u, r);
            if (r.count == 0) {
                if (!b.append("\n", 1)) return line_failure(98, 0);  // the input ended mid-line
                lf = b.data + b.size - 1;
                break;
            }
        }
        std::size_t ask = mode == Mode::Peek ? peeked_line_length(u) : mode == Mode::Byte ? 1 : block;
        if (!b.reserve(b.size + (mode == Mode::Room || mode == Mode::Block ? 1 : ask)))
            return line_failure(98, 0);
        std::size_t room = b.capacity - b.size;
        if (mode == Mode::Room || ask > room) ask = room;
        platform::IoResult r = platform::read(u.handle, b.data + b.size, ask);
        bool line_begun = b.size > 0;
        // A byte read that succeeds after part of a line (with or without a
        // byte) goes on to the line's end; other reads must bring bytes.
        bool byte_read_goes_on = mode == Mode::Byte && r.ok && line_begun;
        if (!byte_read_goes_on && (!r.ok || r.count == 0)) return judge_empty_read(u, r);
        if (mode == Mode::Peek) took_from_window(u, b.data + b.size, r.count);
        b.size += r.count;
        lf = static_cast<const char*>(std::memchr(b.data + searched, '\n', b.size - searched));
        searched = b.size;
        if (!lf && r.count < ask && mode != Mode::Peek) {
            // The input ended without a final LF: that is the line's end.
            // Only then: an LF added after a line that has one would be
            // given back to a file as if it had been read.
            if (!b.append("\n", 1)) return line_failure(98, 0);
            lf = b.data + b.size - 1;
        }
        block *= 2;
    }
    std::size_t length = static_cast<std::size_t>(lf - b.data);
    std::size_t beyond = b.size - length - 1;
    // Bytes beyond the line: kept after room reads (and after a peeked read
    // that another reader of the pipe disturbed), given back to a file.
    if (mode == Mode::Room || (mode == Mode::Peek && !u.disk)) {
        u.carry_start = length + 1;
        u.carry_count = beyond;
    } else if (beyond > 0) {
        if (platform::OsError e = platform::seek_back(u.handle, beyond)) return line_failure(39, e);
    }
    return line_of(b.data, length);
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
