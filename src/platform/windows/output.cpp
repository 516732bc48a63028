#include <atomic>

#include "platform/windows/win.h"

namespace wrap16::platform {

// A standard handle that is not there is replaced by the console screen; a
// null one stays, and its writes fail as writes to an invalid handle.
OpenResult standard_output() {
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    if (h != INVALID_HANDLE_VALUE) return {as_platform(h), 0};
    h = CreateFileA("CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {invalid_handle, GetLastError()};
    return {as_platform(h), 0};
}

OsError write_all(Handle h, const char* data, std::size_t size) {
    while (size > 0) {
        DWORD written = 0;
        DWORD piece = size > 0x4000'0000 ? 0x4000'0000 : static_cast<DWORD>(size);
        if (!WriteFile(as_handle(h), data, piece, &written, nullptr)) return GetLastError();
        if (written == 0) return ERROR_WRITE_FAULT;  // no progress: never spin
        data += written;
        size -= written;
    }
    return 0;
}

namespace {

// The report being written; one per run, so it can live here, where the
// writing thread finds it whenever it starts.
struct ErrorWrite {
    const char* data;
    std::size_t size;
} error_write;
std::atomic<bool> error_written{false};

DWORD WINAPI write_error_now(LPVOID) {
    HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    if (h != INVALID_HANDLE_VALUE && h != nullptr) (void)write_all(as_platform(h), error_write.data, error_write.size);
    error_written = true;
    return 0;
}

}  // namespace

// A synchronous WriteFile cannot be given up by the thread that makes it.
// So the report is written on a thread of its own, and waited for until
// the deadline at most; a write still blocked then (a pipe whose reader
// stopped reading) ends with the process.
void write_error_until(const char* data, std::size_t size, std::uint64_t deadline_ms) {
    error_write = {data, size};
    HANDLE writer = CreateThread(nullptr, 64 * 1024, write_error_now, nullptr, 0, nullptr);
    if (!writer) {
        write_error_now(nullptr);
        return;
    }
    std::uint64_t now = monotonic_ms();
    // A wait that fails at once must not cut the report short: then the
    // thread is watched until the same deadline.
    if (WaitForSingleObject(writer, now < deadline_ms ? static_cast<DWORD>(deadline_ms - now) : 0) == WAIT_FAILED)
        while (!error_written && monotonic_ms() < deadline_ms) Sleep(1);
    CloseHandle(writer);
}

}  // namespace wrap16::platform
