#include "console/writing.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "console/wake_all.h"
#include "platform/platform.h"

namespace wrap16::console {

namespace {

// The count and the flag change in an order that a signal handler on the
// writing thread always sees the write as its own or as none: then it
// never waits, and never takes the lock.
std::atomic<int> writes_under_way{0};
thread_local bool writing = false;
// Set before the end looks at the count, looked at after a write is
// counted: either the end waits for the write, or the write never begins.
std::atomic<bool> closed{false};
// Counted before a waiter looks at the writes, looked at after a write ends:
// either the write's end sees the waiter and wakes it, or the waiter sees
// the write ended. Where nobody waits, as after nearly every record, the
// end of a write takes no lock and wakes no one.
std::atomic<int> waiters{0};
std::mutex writes_lock;
std::condition_variable writes_done;

}  // namespace

void begin_writing() {
    writing = true;
    writes_under_way.fetch_add(1);
    if (!closed.load()) return;
    end_writing();
    platform::wait_forever();
}

void close_output() { closed.store(true); }

void end_writing() {
    if (!writing) return;
    if (writes_under_way.fetch_sub(1) == 1 && waiters.load() > 0) wake_all(writes_lock, writes_done);
    writing = false;
}

bool holds_output() { return writing; }

void wait_for_output(unsigned timeout_ms) {
    if (writes_under_way.load() == 0) return;
    waiters.fetch_add(1);
    {
        std::unique_lock<std::mutex> hold(writes_lock);
        writes_done.wait_for(hold, std::chrono::milliseconds(timeout_ms), [] { return writes_under_way.load() == 0; });
    }
    waiters.fetch_sub(1);
}

}  // namespace wrap16::console
