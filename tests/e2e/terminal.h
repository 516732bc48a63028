// A pseudo-terminal whose slave side is the controlling terminal of a shell
// script that runs the program: the keyboard, Ctrl+C and hang-ups for real.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <termios.h>
#include <vector>

#include "child_process.h"

namespace e2e {

class Terminal {
public:
    // Runs `sh -c script` with $0 naming the program's command.
    explicit Terminal(const std::string& script);
    // Runs argv (an interactive shell, say) with env ("NAME=value") added.
    Terminal(const std::vector<std::string>& argv, const std::vector<std::string>& env);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    void type(const std::string& keys);
    // Waits for the program's first output, as wait_for does. Under wine,
    // when the script ended before the program wrote a byte (wine failed to
    // start it), the script is run again, up to three times in all.
    bool wait_for_start(const std::string& marker, int timeout_ms = 10000);
    // Reads until the screen, from its byte `from` on, holds marker; false
    // when timeout_ms passes, or when the script has ended without it.
    bool wait_for(const std::string& marker, int timeout_ms = 10000, std::size_t from = 0);
    // Reads until the terminal's settings answer true; false on timeout.
    bool wait_for_settings(bool (*test)(const struct termios&), int timeout_ms = 10000);
    // Waits until the program, running, answers true; false on timeout, or
    // once the script has ended. No event tells of a state of the program:
    // it is looked at again every millisecond.
    bool wait_for_program(const std::function<bool(pid_t program)>& holds, int timeout_ms = 10000);
    // Waits until the program is blocked in its key wait: running in the
    // terminal's foreground group, the terminal in the key mode, and the
    // program's main thread in a poll that has this terminal in it (beside a
    // pipe of the wait's own).
    bool wait_for_key_wait(int timeout_ms = 10000);
    // Types a key that the terminal turns into a signal of its foreground
    // job (Ctrl+C, Ctrl+\\), and waits until it has: as it signals, the
    // terminal flushes its queues, and the master side, in packet mode, is
    // told of the flush. False when that has not come within timeout_ms.
    bool type_signal_key(const std::string& key, int timeout_ms = 10000);
    // Waits for the script to end; its exit status, or -1 on timeout.
    int wait_exit(int timeout_ms = 10000);
    // Closes the master side: the terminal hangs up.
    void hang_up();
    // The slave side's settings as the program found or left them.
    struct termios settings() const;
    // As they were before the script started: read after the start, they may
    // already be a fast program's own.
    const struct termios& initial_settings() const { return initial_; }
    // Sets them, as another program of the session would.
    void set_settings(const struct termios& t);
    // Takes what waits in the terminal's input queue, as another reader of
    // the terminal would.
    std::string take_input();
    // The process under the script that runs the program's command; 0 when
    // there is none (yet, or any more).
    pid_t program() const;
    const std::string& screen() const { return screen_; }
    // The terminal's foreground process group, as the kernel knows it.
    pid_t foreground_group() const;
    pid_t pid() const { return child_ ? child_->pid() : -1; }
    bool hung_up() const { return master_ < 0; }

private:
    void start();
    void stop();
    // Reads what the screen shows next; returns at the first bytes, at the
    // script's end, or after timeout_ms.
    void drain(int timeout_ms);
    // Reads the screen after the script's end until nothing more comes.
    void drain_until_quiet();
    // True once the script has ended; its status is then child_->status().
    bool ended();
    std::vector<std::string> args_, env_;
    int master_ = -1;
    struct termios initial_ {};
    int slave_ = -1;  // kept open to read the settings after the script
    std::string slave_name_;
    bool packets_ = false;     // the master side reads in packet mode
    std::size_t flushes_ = 0;  // the flushes it has been told of
    std::unique_ptr<process::Child> child_;  // the script
    std::string screen_;
};

bool same_settings(const struct termios& a, const struct termios& b);
// Non-canonical without echo: the mode of the key wait.
bool in_key_mode(const struct termios& t);

}  // namespace e2e
