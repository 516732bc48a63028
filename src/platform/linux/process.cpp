#include <ctime>
#include <unistd.h>

#include "platform/platform.h"

namespace wrap16::platform {

// clock_gettime is async-signal-safe: the end of a run reads it on any path.
std::uint64_t monotonic_ms() {
    struct timespec t;
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1000u + static_cast<std::uint64_t>(t.tv_nsec) / 1'000'000u;
}

void wait_forever() {
    for (;;) ::pause();
}

void exit_process(int status) { ::_exit(status); }

}  // namespace wrap16::platform
