// Waking the threads that wait on a condition variable for a change made to
// an atomic outside its lock.
#pragma once

#include <condition_variable>
#include <mutex>

namespace wrap16::console {

// A waiter tests the atomic under the lock and lets go of the lock only as
// it sleeps. Taking the lock once, after the change, waits out any waiter
// that is between its test and its sleep: none misses the wake-up.
inline void wake_all(std::mutex& lock, std::condition_variable& waiters) {
    { std::lock_guard<std::mutex> hold(lock); }
    waiters.notify_all();
}

}  // namespace wrap16::console
