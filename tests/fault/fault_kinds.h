// The calls the fault build can make fail, each with the error a real
// system gives for it. The injector and the sweep share this table, and
// fault_program.cmake reads its names for the link options that route the
// calls through the injector: one row a line, as below.
#pragma once

#include <array>
#include <cerrno>
#include <string_view>

namespace wrap16::fault {

struct Kind {
    std::string_view name;
    int error;  // errno of the failed call (pthread_create returns it)
};

inline constexpr std::array<Kind, 22> kinds = {{
    {"read", EIO},
    {"write", EIO},
    {"pread", EIO},
    {"tee", ENOMEM},
    {"recv", ECONNRESET},
    {"lseek", EIO},
    {"fstat", EIO},
    {"getsockopt", ENOBUFS},
    {"pipe2", EMFILE},
    {"open", EMFILE},
    {"ioctl", EIO},
    {"poll", ENOMEM},
    {"tcgetattr", EIO},
    {"tcsetattr", EIO},
    {"tcgetpgrp", EIO},
    {"pthread_create", EAGAIN},
    {"strerror_r", 0},  // gives an empty text: the system has none
    {"backtrace", 0},   // captures no frame: the walk cannot start
    {"readlink", EACCES},
    {"dladdr", 0},      // finds no module
    {"malloc", ENOMEM},
    {"realloc", ENOMEM},
}};

// Environment of a faulted run: WRAP16_FAULT=name:N makes the N-th call of
// that kind fail; WRAP16_FAULT_LOG names a file that gets one line
// "name N detail error" when that call is reached (detail: the descriptor,
// or for tcsetattr 1 when it asks for a canonical mode, i.e. puts the
// terminal back).
inline constexpr const char* env_fault = "WRAP16_FAULT";
inline constexpr const char* env_log = "WRAP16_FAULT_LOG";

// Pauses at chosen calls, so that a test can act at a step of its choice:
// WRAP16_PAUSE=call[@what]#N,... stops the thread that makes the N-th call
// of that name (and, when given, of that what) before the call is made,
// until the test lets it go. Entry i waits on the named pipe "i" in the
// directory WRAP16_PAUSE_GATES: the thread opens it for reading, which
// returns once the test opens it for writing (so the test knows the thread
// is there), and reads until the test closes it. What a call is:
//   open       the path
//   read       "tty" for a terminal, else "other"
//   tcsetattr  "key" for a mode that is not canonical, else "back"
//   sigaction  the signal's number, for a call that sets an action
//   tcgetattr  (any)
//   backtrace  (any): a report's traceback is being taken
//   sigwait    the number of the signal it has just taken (sigwaitinfo)
inline constexpr const char* env_pause = "WRAP16_PAUSE";
inline constexpr const char* env_pause_gates = "WRAP16_PAUSE_GATES";

}  // namespace wrap16::fault
