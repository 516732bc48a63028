// The operating-system services wrap16 needs: all above is the same on every
// system. Each section is one file of linux/ and windows/, named alike.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wrap16::platform {

// A file descriptor on Linux, a HANDLE on Windows.
using Handle = std::intptr_t;
inline constexpr Handle invalid_handle = -1;

// errno on Linux, GetLastError() on Windows; 0 means no error.
using OsError = std::uint32_t;

struct IoResult {
    bool ok;
    std::size_t count;  // bytes transferred
    OsError error;      // the system's last error after the call, 0 if none
};

// ---- error codes (codes.cpp) ----------------------------------------------
// Codes the console code tells apart. Where the system never reports one
// of them, its value is one no call returns.
extern const OsError error_invalid_handle;
extern const OsError error_handle_eof;
extern const OsError error_broken_pipe;
extern const OsError error_operation_aborted;
// peek() cannot look ahead in this kind of file.
extern const OsError error_peek_unsupported;
// peek() found nothing waiting and cannot wait without taking a byte: the
// next byte is to be read on its own, and then looked past again.
extern const OsError error_nothing_waiting;
// A call failed on a terminal that hung up, and that is the run's window-CLOSE
// event (it was not inherited as ignored).
extern const OsError error_hung_up;

// ---- the command line (command_line.cpp) ---------------------------------
// The system's own word, beside --help, for asking a program how it is used:
// "/?" on Windows; null where there is none.
extern const char* const help_switch;
// Where the manual is to be found, as the last line of the usage text.
extern const char* const manual_line;

// ---- standard output (output.cpp) -----------------------------------------
// The standard output handle as it is now; on Windows an invalid one is
// replaced by the console screen. error is set when that fallback fails.
struct OpenResult {
    Handle handle;
    OsError error;
};
OpenResult standard_output();
// Writes it all, waiting for room where the handle does not wait by itself.
OsError write_all(Handle h, const char* data, std::size_t size);

// ---- standard input (input.cpp) -------------------------------------------
// Packet: every read takes one whole packet and drops what it had no room
// for (a datagram or sequenced-packet socket; a packet-mode pipe is known
// only by its look-ahead, whose view is then whole). Never on Windows.
enum class FileKind : std::uint8_t { Character, Disk, Packet, Other };
OpenResult standard_input();
bool is_standard_input(Handle h);
FileKind file_kind(Handle h);
// Waits for input where the handle does not wait by itself. A read that
// brought part of a message, the rest kept for the next read (a Windows
// pipe read in message mode), succeeds. The end of input is ok with 0
// bytes, or on Windows error_handle_eof, or error_broken_pipe from a pipe
// whose writer has gone.
IoResult read(Handle h, char* buffer, std::size_t size);
OsError seek_back(Handle h, std::size_t count);

// Room that a read of packet input needs to take the next packet whole
// (ok with 0 for an empty packet); waits for the packet where it must.
// Null where file_kind never answers Packet (Windows: a message-mode pipe
// keeps what a read had no room for, and is looked ahead in).
extern IoResult (*const next_packet_size)(Handle h);

// ---- looking ahead in input (look_ahead.cpp) ------------------------------
// A look at what the next reads of a handle will give, taking nothing; null,
// with nothing allocated, where the system cannot look ahead in h. Only a
// look and a file's skip are the system's: a read takes what was looked at,
// and the reader keeps which of it is still ahead. What is in view may end
// where a read will stop short (a message's end): a reader takes it in as
// many reads as that needs.
struct LookAhead;
// The most one look shows, and so the room a reader of it needs.
inline constexpr std::size_t look_ahead_window = 65536;
LookAhead* open_look_ahead(Handle h);
void close_look_ahead(LookAhead* a);
struct View {
    IoResult result;    // count: the bytes in view
    const char* bytes;  // valid until the next peek
    bool whole;         // one packet, which a read must take whole
};
// What waits now, up to look_ahead_window bytes, looked at anew each call;
// waits for input; ok with 0 at the end. error_peek_unsupported: the handle
// turned out not to allow it, for good; error_nothing_waiting: it cannot
// wait itself.
View peek(LookAhead* a);
// Moves past the next count bytes, which a peek showed, without reading
// them (a file's position); error_peek_unsupported where only a read can
// take them.
OsError skip(LookAhead* a, std::size_t count);

// ---- the console keyboard (keyboard.cpp) ----------------------------------
// True when a character, function, cursor or editing key press waits. Never
// blocks. A terminal is taken first where the process has come to its
// foreground since it last held it (its key mode set again). A terminal's
// end-of-file key pressed alone is read and taken (left queued it would end
// the shell), where the system lets other keys be put back; nothing else is.
bool key_is_waiting();
// Sleeps until the console input may have changed. False when there is no
// console keyboard to wait for, so that a wait for a key can end.
bool console_wait_input();
// After console_wait_input answered false: true when the keyboard hung up
// and that is the run's window-CLOSE event, as error_hung_up says of a call.
bool console_hung_up();
// Puts the keyboard back as before the key wait if it is still in the wait's
// mode, and leaves it alone for good. Safe from any thread, more than once.
void console_restore();

// ---- console events (events.cpp) ------------------------------------------
struct ConsoleEvents {
    // 0 control-C, 1 control-BREAK, 2 window-CLOSE. Ends the run; while a run
    // already ends, answers true and does nothing.
    bool (*event)(std::uint32_t code);
    // A signal whose default action ends the process is about to: claims the
    // end and closes the console streams, writing nothing; false if the run
    // already ends another way.
    bool (*ending)();
};
// Runs the handlers for every console event from now on, on a thread of
// its own where the system allows one.
void start_console_events(const ConsoleEvents& handlers);
// The wait for a key begins: the console keyboard is opened, and from now
// on the console is given back around a stop of the process.
void console_begin_key_wait();
// A read or write of a standard stream failed with code (0: input ended): how
// long to wait for a console event on its way, which ends the run instead.
// 0: none can be; event_surely_coming: one was sent and will be taken.
inline constexpr unsigned event_surely_coming = ~0u;
unsigned event_wait_ms(OsError code);

// ---- reports (report.cpp) -------------------------------------------------
// Writes to standard error; a failure is not reported anywhere. Gives up
// once the monotonic clock reaches deadline_ms: standard error may belong
// to a reader that has stopped reading.
void write_error_until(const char* data, std::size_t size, std::uint64_t deadline_ms);
// The system's text for code as a line ending in CR LF; where the system
// has none, the line that says so. Its length.
std::size_t system_text_line(OsError code, char* buffer, std::size_t size);

inline constexpr std::size_t max_stack_frames = 256;

struct StackCapture {
    std::size_t count;  // code addresses stored, innermost first
    bool failed;        // the walk could not start or broke off
};
// Code addresses of the calling thread's frames; the first lies in the
// capturing code itself.
StackCapture capture_stack(std::uintptr_t* addresses, std::size_t max);
// The file name (with directories) of the module holding address; 0 when
// it cannot be found.
std::size_t module_file_name(std::uintptr_t address, char* buffer, std::size_t size);

// ---- the process (process.cpp) --------------------------------------------
// Milliseconds on a clock that never goes back; only differences mean anything.
std::uint64_t monotonic_ms();
// Blocks the calling thread until the process ends.
[[noreturn]] void wait_forever();
// Ends the process at once, with no clean-up of the C++ runtime.
[[noreturn]] void exit_process(int status);

}  // namespace wrap16::platform
