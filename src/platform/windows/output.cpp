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
// writing thread finds it whenever it starts. `done` is set under the lock
// when the write has returned.
struct ErrorWrite {
    const char* data;
    std::size_t size;
    bool done;
} error_write;
SRWLOCK error_lock = SRWLOCK_INIT;
CONDITION_VARIABLE error_done = CONDITION_VARIABLE_INIT;

DWORD WINAPI write_error_now(LPVOID) {
    HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    if (h != INVALID_HANDLE_VALUE && h != nullptr) (void)write_all(as_platform(h), error_write.data, error_write.size);
    AcquireSRWLockExclusive(&error_lock);
    error_write.done = true;
    ReleaseSRWLockExclusive(&error_lock);
    WakeAllConditionVariable(&error_done);
    return 0;
}

}  // namespace

// A synchronous WriteFile cannot be given up by the thread that makes it.
// So the report is written on a thread of its own, and waited for until
// the deadline at most; a write still blocked then (a pipe whose reader
// stopped reading) ends with the process.
void write_error_until(const char* data, std::size_t size, std::uint64_t deadline_ms) {
    error_write = {data, size, false};
    HANDLE writer = CreateThread(nullptr, 64 * 1024, write_error_now, nullptr, 0, nullptr);
    if (!writer) {
        write_error_now(nullptr);
        return;
    }
    AcquireSRWLockExclusive(&error_lock);
    for (std::uint64_t now = monotonic_ms(); !error_write.done && now < deadline_ms; now = monotonic_ms())
        SleepConditionVariableSRW(&error_done, &error_lock, static_cast<DWORD>(deadline_ms - now), 0);
    ReleaseSRWLockExclusive(&error_lock);
    CloseHandle(writer);
}

}  // namespace wrap16::platform
