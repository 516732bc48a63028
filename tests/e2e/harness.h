// Runs the real program as a child process, with its standard streams set
// up as a test asks, and collects what it writes and how it ends.
#pragma once

#include <csignal>
#include <string>
#include <vector>

namespace e2e {

// The program's command: the native build, --program=wrap16.exe under wine,
// or a build for another processor under its emulator (one word: the
// launcher, so that it stands wherever a program's name does).
std::vector<std::string> program_command();
bool under_wine();
// The program runs under qemu-user: the emulator's own memory and threads
// are the program's as far as the system's limits count.
bool under_emulation();
// The native program with the fault build's injector, which pauses where a
// test asks (pause_gates.h); empty under wine and under emulation.
std::string pausable_program();
// Set from --program=PATH: a Windows build to run under wine.
void set_windows_program(const std::string& path);
// Set from --program=PATH --emulator=WORDS: a build for another processor,
// started by the launcher through the emulator's command (words between
// blanks, e.g. "qemu-s390x -L /usr/s390x-linux-gnu").
void set_emulated_program(const std::string& path, const std::string& emulator);

// Socket: a stream socket; SeqPacket and PacketPipe (pipe2 with O_DIRECT)
// carry each write of the input as one packet (a pipe: of at most a page).
// ZeroDevice: /dev/zero, a record that never ends.
enum class In { File, Pipe, NullDevice, ZeroDevice, Directory, Closed, HeldPipe, Socket, SeqPacket, PacketPipe };
// ReadOnly: a descriptor open, but for reading only (1</dev/null).
enum class Out { Pipe, File, Full, Closed, GonePipe, StalledPipe, ReadOnly };

struct Run {
    std::string input;            // File, Pipe: the bytes standard input holds
    In in = In::File;
    Out out = Out::Pipe;
    // A shell command run after the program with the same standard input
    // and output: it shows what the program left unread.
    std::string then;
    bool err_to_out = false;      // standard error shares standard output
    // Standard error a pipe that is full before the program starts and
    // never read: a reader that has stopped reading. err stays empty.
    bool err_stuck = false;
    // Signal sent to the program once its standard output holds
    // signal_when (when given) and the program waits: in a write to its
    // standard output where that is a StalledPipe, else in a read of its
    // standard input.
    int signal = 0;
    std::string signal_when;
    long memory_limit = 0;        // RLIMIT_AS for the child, bytes
    long file_size_limit = 0;     // RLIMIT_FSIZE for the child, bytes
    bool nonblocking = false;     // the program's standard input and output are O_NONBLOCK
    // The input (a pipe or socket) is written only once the program waits
    // in a read of it: the answers come late.
    bool input_late = false;
    // Standard output (Out::Pipe) is read only once the program waits in a
    // write to it: the reader comes late.
    bool output_late = false;
    int timeout_seconds = 30;
    std::vector<std::string> args;  // the program's arguments
    // In::File: where input begins in the file (a sparse one), and where
    // standard input is positioned when the program starts.
    long long input_offset = 0;
};

struct Result {
    std::string out, err;
    int status = -1;              // exit status, or 128 + signal
    bool timed_out = false;
};

Result run(const Run& r);

// Where the test's temporary files go.
std::string temp_path(const std::string& name);

// The greeting, prompts and lines the program writes, as bytes.
extern const std::string greeting, prompt, range_message, closing_prompt;
std::string equation(const std::string& line);
// The line of the answer 5, which many tests give (inline: tables of other
// files copy it as they are initialised).
inline const std::string eq5 = equation(" 32767 +     5 = -32764");

// n answers of 5, then 0: input that keeps the program writing.
std::string answers_of_five(int n);

}  // namespace e2e
