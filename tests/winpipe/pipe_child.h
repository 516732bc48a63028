// Starts wrap16.exe with its standard input the read end of a pipe made by
// CreatePipe, as a shell does for `type answers | wrap16`, feeds the pipe
// from a thread of this program and reads what is left in it after the run.
// The same program reads by bytes when PeekNamedPipe is made to fail in its
// import table: the reader it falls back to for good, the reference.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace winpipe {

enum class Reading { LookAhead, Bytes };

struct Feed {
    std::string input;
    // 0: the input in one write, and the writer closed at once. Otherwise
    // pieces of this size, each drunk up (or the child ended) before the
    // next, and the writer kept open until the child has taken it all.
    std::size_t piece = 0;
    // Blanks, a piece at a time, until the child has taken this many bytes
    // of them after the input; then the writer closes. 0: none.
    unsigned long long endless_blanks = 0;
    // The input from a file in place of the pipe (nothing left to read).
    bool from_file = false;
    // A named pipe of message type, read in message mode, in place of the
    // one CreatePipe makes: each write is one message.
    bool messages = false;
    // Written a record at a time (each up to and with its LF), rather than
    // in pieces of `piece` bytes; `piece` then only says whether each is
    // drunk up before the next (not 0) or not (0).
    bool by_record = false;
};

struct Outcome {
    std::string out, err, leftover;
    long status = -1;  // -1: no end within the bound
    // The child's peak memory, read while it waits on the open writer
    // (pieces only); 0 when it had ended by then.
    SIZE_T peak_working_set = 0, peak_pagefile = 0;
    double seconds = 0;  // from the start of the child to its end
};

// Generous: a run that reaches it is a failure, never a measure.
constexpr DWORD end_bound_ms = 600'000;

// arguments: the rest of the command line, after the program's name.
Outcome run(const std::string& program, const Feed& feed, Reading reading, const std::string& arguments = "");

// A Unix path as wine shows it to Windows programs; a Windows path as it is.
std::string windows_path(const std::string& unix_path);

}  // namespace winpipe
