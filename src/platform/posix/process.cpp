/*
 * Sleeping, blocking for good and ending the process, on POSIX calls.
 */
#include <ctime>
#include <unistd.h>

#include "platform/platform.h"

namespace wrap16::platform {

void sleep_ms(unsigned milliseconds) {
    struct timespec t = {static_cast<time_t>(milliseconds / 1000),
                         static_cast<long>(milliseconds % 1000) * 1'000'000L};
    // An interrupted sleep goes on with the time nanosleep left in t.
    while (::nanosleep(&t, &t) != 0) {
    }
}

void wait_forever() {
    for (;;) ::pause();
}

void exit_process(int status) { ::_exit(status); }

}  // namespace wrap16::platform
