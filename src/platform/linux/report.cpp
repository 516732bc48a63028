#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <climits>
#include <dlfcn.h>
#include <execinfo.h>
#include <poll.h>
#include <unistd.h>

#include "platform/platform.h"

namespace wrap16::platform {

// Where the system has no text, the line says so in the words a Windows
// build of the program uses, so that a report reads the same on both.
std::size_t system_text_line(OsError code, char* buffer, std::size_t size) {
    char text[512];
    // The GNU strerror_r returns the text, which may not be in our buffer.
    const char* s = strerror_r(static_cast<int>(code), text, sizeof text);
    std::size_t n = s ? std::strlen(s) : 0;
    if (n == 0 || n + 2 > size) {
        int made = std::snprintf(buffer, size, "FormatMessage failed for sysmem message number %u\r\n", code);
        return made > 0 ? std::min(static_cast<std::size_t>(made), size - 1) : 0;
    }
    std::memcpy(buffer, s, n);
    std::memcpy(buffer + n, "\r\n", 2);
    return n + 2;
}

// glibc's backtrace() walks the unwind tables the compiler emits for every
// function, so it needs no frame pointers and no extra library.
StackCapture capture_stack(std::uintptr_t* addresses, std::size_t max) {
    void* frames[max_stack_frames];
    int n = ::backtrace(frames, static_cast<int>(std::min(max, max_stack_frames)));
    if (n <= 0) return {0, true};
    for (int i = 0; i < n; ++i) addresses[i] = reinterpret_cast<std::uintptr_t>(frames[i]);
    return {static_cast<std::size_t>(n), false};
}

namespace {

// The program's own code, whether or not the program is linked statically
// (dladdr knows nothing of a static program).
extern "C" char __executable_start;
extern "C" char etext;

bool in_program(std::uintptr_t address) {
    return address >= reinterpret_cast<std::uintptr_t>(&__executable_start) &&
           address < reinterpret_cast<std::uintptr_t>(&etext);
}

std::size_t copy_name(const char* name, char* buffer, std::size_t size) {
    std::size_t n = name ? std::strlen(name) : 0;
    if (n > size) n = size;
    std::memcpy(buffer, name, n);
    return n;
}

}  // namespace

std::size_t module_file_name(std::uintptr_t address, char* buffer, std::size_t size) {
    if (in_program(address)) {
        ssize_t r = ::readlink("/proc/self/exe", buffer, size);
        return r > 0 ? static_cast<std::size_t>(r) : copy_name(program_invocation_name, buffer, size);
    }
    Dl_info info;
    if (::dladdr(reinterpret_cast<void*>(address), &info) == 0) return 0;
    return copy_name(info.dli_fname, buffer, size);
}

// Each piece waits for poll() and is at most PIPE_BUF, which a writable pipe
// takes without blocking: a stalled reader holds us only until the deadline, and
// a short report leaves in one write. Async-signal-safe: a handler may call it.
void write_error_until(const char* data, std::size_t size, std::uint64_t deadline_ms) {
    while (size > 0) {
        std::uint64_t now = monotonic_ms();
        if (now >= deadline_ms) return;
        struct pollfd p = {STDERR_FILENO, POLLOUT, 0};
        int ready = ::poll(&p, 1, static_cast<int>(deadline_ms - now));
        if (ready < 0 && errno == EINTR) continue;
        if (ready != 1 || !(p.revents & POLLOUT)) return;
        ssize_t n = ::write(STDERR_FILENO, data, std::min(size, std::size_t{PIPE_BUF}));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace wrap16::platform
