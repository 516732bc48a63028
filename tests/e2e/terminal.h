// A pseudo-terminal whose slave side is the controlling terminal of a shell
// script that runs the program: the keyboard, Ctrl+C and hang-ups for real.
#pragma once

#include <string>
#include <sys/types.h>
#include <termios.h>

namespace e2e {

class Terminal {
public:
    // Runs `sh -c script` with $0 naming the program's command.
    explicit Terminal(const std::string& script);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    void type(const std::string& keys);
    // Reads until the screen holds marker; false when timeout_ms passes.
    bool wait_for(const std::string& marker, int timeout_ms = 10000);
    // Waits for the script to end; its exit status, or -1 on timeout.
    int wait_exit(int timeout_ms = 10000);
    // Closes the master side: the terminal hangs up.
    void hang_up();
    // The slave side's settings as the program found or left them.
    struct termios settings() const;
    const std::string& screen() const { return screen_; }
    bool hung_up() const { return master_ < 0; }

private:
    void drain(int timeout_ms);
    int master_ = -1;
    int slave_ = -1;  // kept open to read the settings after the script
    pid_t pid_ = -1;
    int status_ = -1;
    std::string screen_;
};

bool same_settings(const struct termios& a, const struct termios& b);

}  // namespace e2e
