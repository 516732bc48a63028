// The one way the Linux test drivers start a program and watch it: a child
// with its standard descriptors, session, terminal, limits and environment
// set up as a test asks; what it writes collected from pipes; its end
// waited for as an event (a pidfd), with a generous bound only as a safety
// net; and its wait status turned into one number. The end-to-end harness,
// the terminal tests and the fault sessions all start their programs here.
#pragma once

#include <poll.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "wine_start.h"

namespace process {

// A standard descriptor of the child: a descriptor of ours to hand it,
// closed, or the controlling terminal it gets (Spec::terminal).
inline constexpr int closed = -1;
inline constexpr int the_terminal = -2;

struct Limit {
    int resource;  // RLIMIT_AS, RLIMIT_FSIZE ...
    rlim_t value;  // both the soft and the hard limit
};

struct Spec {
    std::vector<std::string> argv;  // argv[0] is looked up in PATH
    int stdio[3] = {closed, closed, closed};
    // A session of its own: no controlling terminal, and the child leads
    // its process group (which a kill at the safety bound then ends whole).
    bool new_session = false;
    // The path of a terminal that becomes the controlling terminal of the
    // child's new session (new_session is implied).
    std::string terminal;
    std::vector<Limit> limits;
    std::vector<std::string> env;   // "NAME=value", added to ours
};

class Child {
public:
    using Clock = std::chrono::steady_clock;

    // Starts the child; throws when it cannot be started or watched. The
    // descriptors in spec.stdio stay ours: the caller closes its copies.
    explicit Child(const Spec& spec);
    // Ends a child that has not ended (SIGKILL) and waits for it.
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

    // Reads what the descriptor delivers into sink, until its end, from the
    // next pump on. The descriptor stays the caller's to close.
    void collect(int fd, std::string& sink);
    // A collected descriptor is not read while held (a reader who comes
    // late, say); forgotten, it is never read again.
    void hold(int fd, bool held);
    void forget(int fd);
    // Writes data to the descriptor as it takes it (made non-blocking),
    // from the next pump on; the descriptor is ours from now on: closed
    // once all is written when close_at_end (the child then reads its end),
    // else at our end. A reader that has gone takes the rest unwritten.
    void feed(int fd, std::string data, bool close_at_end);
    void hold_feed(bool held) { feed_held_ = held; }

    // Waits at most timeout_ms (-1: no bound) for the first of: bytes on a
    // collected descriptor, room in the fed one, the child's end, or an
    // event in extra (whose revents are then set); reads and writes what
    // it can. Returns at once when there is nothing to wait on.
    void pump(int timeout_ms, std::span<pollfd> extra = {});
    // True once the child has ended; its status is then status().
    bool ended();
    // The exit status, or 128 + the signal that ended it; -1 until ended.
    int status() const { return status_; }

    // Pumps until the child ends; between pumps of at most turn_ms (-1:
    // none but the events), each_turn runs. Past the bound the child is
    // killed, and the answer is false.
    bool wait(Clock::duration bound, int turn_ms = -1, const std::function<void()>& each_turn = {});
    // Kills the child (its process group, when it leads one) and waits.
    void kill();
    // After the end: reads the collected descriptors to their end, or until
    // quiet_ms pass with nothing (a process the child left behind may hold
    // their other ends open); of a held one, only what it holds now.
    void drain(int quiet_ms);

private:
    struct Stream {
        int fd;
        std::string* sink;
        bool held = false;
    };
    void read_from(Stream& s);
    void write_feed();
    void close_feed();

    pid_t pid_ = -1;
    int pidfd_ = -1;
    bool leads_group_ = false;
    int status_ = -1;
    std::vector<Stream> streams_;
    int feed_fd_ = -1;
    std::string feed_;
    std::size_t fed_ = 0;
    bool close_at_end_ = false;
    bool feed_held_ = false;
};

// Wine now and then fails to start a program (wine_start.h): the run is
// made again, up to wine_start::attempts times in all, while `failed`
// says of it that wine failed to start it (giving what wine wrote); every
// retry is noted as `what`. attempt(n) makes the n-th run. Returns the last
// run; gave_up is set when wine never started it.
template <typename Attempt, typename Failed>
auto retry_wine_start(const std::string& what, Attempt attempt, Failed failed, bool* gave_up = nullptr) {
    for (int n = 1;; ++n) {
        auto run = attempt(n);
        std::string wine_said;
        if (!failed(run, wine_said)) return run;
        if (n == wine_start::attempts) {
            if (gave_up) *gave_up = true;
            return run;
        }
        wine_start::note_retry(what, n, wine_said);
    }
}

}  // namespace process
