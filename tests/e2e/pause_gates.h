// The pausable build of the program (the fault build's injector, with no
// call made to fail) stops a thread before a chosen call until the test
// lets it go: the window between two steps of the program made as wide as
// a test needs, so that a race shows every time, not by luck.
#pragma once

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "blocked_call.h"
#include "harness.h"

namespace e2e {

class Gates {
public:
    // points: "call[@what]#N" each, as tests/fault/fault_kinds.h says.
    Gates(const std::string& name, const std::vector<std::string>& points)
        : dir_(temp_path(name + "-gates")), held_(points.size(), -1) {
        ::mkdir(dir_.c_str(), 0700);
        for (std::size_t i = 0; i < points.size(); ++i) {
            ::mkfifo(gate(i).c_str(), 0600);
            setting_ += (i ? "," : "") + points[i];
        }
    }
    ~Gates() {
        for (std::size_t i = 0; i < held_.size(); ++i) release(i);
    }
    Gates(const Gates&) = delete;
    Gates& operator=(const Gates&) = delete;

    std::vector<std::string> env() const { return {"WRAP16_PAUSE=" + setting_, "WRAP16_PAUSE_GATES=" + dir_}; }

    // True once a thread of the program waits at point i, which then holds
    // it until release(i). Only a reader makes the open succeed, and no
    // event tells of one: it is tried again until the deadline.
    bool reached(std::size_t i, int timeout_ms = 10000) {
        return blocked::wait_until([&] {
            held_[i] = ::open(gate(i).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return held_[i] >= 0;
        }, timeout_ms);
    }
    void release(std::size_t i) {
        if (held_[i] >= 0) ::close(held_[i]);
        held_[i] = -1;
    }

private:
    std::string gate(std::size_t i) const { return dir_ + "/" + std::to_string(i); }
    std::string dir_, setting_;
    std::vector<int> held_;
};

}  // namespace e2e
