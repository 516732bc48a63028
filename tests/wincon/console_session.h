// Drives wrap16.exe in a real console from the inside: this test program
// owns a console with no window (see main.cpp), starts wrap16.exe on it
// with the standard handles a test asks for, types key records into the
// console's input queue and reads back what is left there.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace wincon {

// Generous bounds: a wait that runs into one is a failure, never a measure.
constexpr DWORD start_bound_ms = 30'000;
constexpr DWORD end_bound_ms = 30'000;
// What a pipe for standard output holds before its writer waits for a read.
constexpr DWORD output_pipe_size = 4096;

// What wrap16 writes when its first answer is 0: greeting, prompt, closing prompt.
inline const std::string closing_prompt = "Apasa orice tasta";
inline const std::string dialogue_of_zero =
    " Introdu un Integer(2) pentru a fi adunat la 32767 (0 pt. Iesire)\r\n\r\n Integer(2): \r\n"
    "Apasa orice tasta\r\n";

// ---- key records ------------------------------------------------------------
struct Record {
    INPUT_RECORD record;
    bool wide = false;  // written with WriteConsoleInputW
};

Record key(bool down, WORD vk, WORD scan, char ascii, DWORD state);
Record key_down(WORD vk, WORD scan, char ascii, DWORD state = 0);
Record key_up(WORD vk, WORD scan, char ascii, DWORD state = 0);
Record wide_key_down(WORD vk, WORD scan, wchar_t ch, DWORD state = 0);
Record mouse_move(SHORT x, SHORT y);
Record focus(bool set);
// A letter pressed: ends any wait for a key.
Record letter_z();
// The key strokes of a line typed at the console, Enter included.
std::vector<Record> typed_line(const std::string& text);
// Ctrl+C pressed and released.
std::vector<Record> ctrl_c_keys();

// What a record says, in one line: records are compared as these.
std::string describe(const INPUT_RECORD& r);
std::vector<std::string> describe(const std::vector<Record>& records);

// ---- the console this program owns --------------------------------------------
class Console {
public:
    Console();  // opens the input queue and empties it
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    HANDLE input() const { return input_; }
    void write(const Record& r);
    void write(const std::vector<Record>& records);
    // Takes every record still in the queue, oldest first.
    std::vector<std::string> take_all();
    // Every record in the queue, oldest first, left where it is.
    std::vector<std::string> peek_all();
    // The screen buffer's rows, trailing blanks cut, trailing empty rows dropped.
    std::vector<std::string> screen();

private:
    HANDLE input_;
};

// ---- wrap16.exe as a child ----------------------------------------------------
enum class Std {
    File,     // a file: standard input holds Launch::input, outputs are read back
    // Standard input: a pipe this program holds open and never writes.
    // Standard output: a pipe this program reads only when out() is asked.
    Pipe,
    // Standard input only: a pipe held open, never written, by another
    // process of the console (this program as a pipe_writer_mark), which
    // a Ctrl+C ends.
    WriterPipe,
    Console,  // standard input only: the console input queue
    Null,     // a null handle
    Invalid,  // INVALID_HANDLE_VALUE, written into the child's process parameters
};

struct Launch {
    std::string input;  // what a File standard input holds
    Std in = Std::File, out = Std::File, err = Std::File;
    bool new_process_group = false;
    bool new_console = false;
};

class Child {
public:
    explicit Child(const Launch& launch);
    ~Child();  // ends the child if it still runs and removes its files
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    DWORD pid() const { return pid_; }
    HANDLE process() const { return process_; }
    // Waits until standard output (a file) holds text, or the child has ended.
    bool wait_for_output(const std::string& text);
    // Waits until the console screen shows text, or the child has ended.
    bool wait_for_screen(Console& console, const std::string& text);
    // True while the child has not ended: its state now, nothing waited for.
    bool running() const;

    // The looks of the key wait at the console input queue: wrap16.exe's
    // calls of PeekConsoleInputA and of GetNumberOfConsoleInputEvents,
    // counted in the child by stand-ins that count_looks() puts in its
    // import table. No Windows call tells what a process waits for; these
    // tell what the wait has done since a record came.
    struct Looks {
        ULONGLONG peeks = 0, counts = 0;
    };
    void count_looks();
    Looks looks() const;  // all zero once the child has ended
    // Waits until the child, after `since`, has peeked at the queue and then
    // counted its events again: it has looked at every record queued before
    // `since`, found no key that counts, and waits on. False once it has
    // ended, or after start_bound_ms.
    bool looked_and_waits_on(const Looks& since);
    // Waits until the child, after `since`, has counted the queue's events
    // twice: at least one whole turn of its wait. The same falses.
    bool turned_and_waits_on(const Looks& since);

    // Stand-ins of the same kind for any function wrap16.exe imports, each
    // keeping its count of calls in the child from now on; a later one for
    // the same function runs before the earlier. The child has gates, shut
    // at first: a held call waits until its gate opens, from here
    // (open_gate) or by a call of a function that opens it.
    using Calls = const ULONGLONG*;
    static constexpr int gates = 2;
    Calls count_calls(const char* function);
    Calls hold_calls(const char* function, int gate = 0);
    Calls open_gate_on_call(const char* function, int gate = 0);
    // The console's event thread held before wrap16.exe's handler sees the
    // event: a handler put in front of it, which waits at the gate and then
    // passes the event on.
    void hold_control_events(int gate = 0);
    void open_gate(int gate = 0);
    // Waits until the child has made a call counted by calls, taking its
    // output from a pipe meanwhile where asked (a write blocked on it goes
    // on). False once the child has ended, or after start_bound_ms.
    bool wait_for_call(Calls calls, bool taking_output = false);

    // Output to a pipe: waits until it holds more than output_pipe_size (wine
    // ends a write to a pipe once what waits there, that write's bytes
    // included, fits in its size): the child's last write waits for a read.
    // The bytes the pipe holds then.
    // 0 once the child has ended, or after start_bound_ms.
    std::size_t wait_for_blocked_output();
    // The exit status, or -1 when the child has not ended within end_bound_ms.
    long wait_exit();
    // From a pipe: what the child wrote, all the test has taken so far and
    // what waits in the pipe now.
    std::string out() const;
    std::string err() const;

private:
    void detach_debugger(const Launch& launch);
    std::size_t output_waiting() const;
    ULONG_PTR gate_in_child(int gate);

    // Where the stand-ins keep their counts in the child; null until counted.
    const ULONGLONG* peeks_ = nullptr;
    const ULONGLONG* counts_ = nullptr;

    std::string out_path_, err_path_, in_path_;
    HANDLE pipe_writer_ = nullptr;
    HANDLE writer_process_ = nullptr;
    HANDLE out_pipe_ = nullptr;
    mutable std::string out_taken_;
    HANDLE gate_[gates] = {};  // manual-reset events, each made on first use
    HANDLE gate_in_child_[gates] = {};
    HANDLE process_ = nullptr;
    DWORD pid_ = 0;
};

// The argument that makes this program a pipe's writer: it only waits,
// holding its standard output, until an event ends it.
inline constexpr const char* pipe_writer_mark = "--hold-the-pipe";

// ---- control events -------------------------------------------------------
// An event sent to the whole console reaches this program too, as it
// reaches the child: this program's handler (main.cpp) tells of each one,
// and a test can wait for its own copy as the sign that one went out.
void own_control_event_came();
void forget_own_control_events();
// True once an event has reached this program since it forgot the last;
// false after start_bound_ms.
bool own_control_event_reached();

// Runs the console's own control routine in the child for event: the handler,
// its report and the exit status are exercised, but not the console's
// dispatch of the event. Wine cannot generate Ctrl+Break or the close event.
bool stand_in_control_event(const Child& child, DWORD event);

}  // namespace wincon
