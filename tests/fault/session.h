// One run of the fault build in a session of its own: standard input from
// a file or a pipe, standard output to a file or a full device (never a
// pipe: a stage of a pipeline leaves the terminal alone, and the key wait
// is part of every session), and a pseudo-terminal as the controlling
// terminal that the key wait polls.
#pragma once

#include <string>
#include <vector>

namespace wrap16::fault {

struct Scenario {
    const char* name;
    std::string input;
    enum class In { File, Pipe, Socket } in = In::File;
    enum class Out { File, Full } out = Out::File;
    // Typed before the program starts, or once the key wait has put the
    // terminal in its mode.
    enum class Key { Ahead, DuringWait } key = Key::Ahead;
};

struct Outcome {
    std::string out, err;
    int status = -1;      // exit status, or 128 + signal
    bool hung = false;    // killed after the time limit
    bool mode_kept = true;  // the terminal settings as they were before
    std::string fault;    // the injector's log line, empty when none was reached
};

// fault: "kind:N", or empty for a run without one.
Outcome run_session(const Scenario& s, const std::string& fault);

// Runs the command (the Windows fault build under wine, say) in place of
// the Linux fault build. Such a run gets no controlling terminal: wine
// would make it the console, and a console run has its own tests; with no
// terminal the key wait ends at once.
void use_program(std::vector<std::string> command);

}  // namespace wrap16::fault
