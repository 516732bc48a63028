#pragma once

#include <condition_variable>
#include <mutex>

namespace wrap16::console {

// A waiter tests the atomic under the lock and lets go of it only as it
// sleeps: taking the lock once after the change means no waiter misses the wake.
inline void wake_all(std::mutex& lock, std::condition_variable& waiters) {
    { std::lock_guard<std::mutex> hold(lock); }
    waiters.notify_all();
}

}  // namespace wrap16::console
