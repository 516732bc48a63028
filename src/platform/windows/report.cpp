#include "platform/windows/system.h"

#include <dbghelp.h>

#include <algorithm>
#include <cstdio>

namespace wrap16::platform {

namespace {

// One report per run, so it lives here where the writing thread finds it;
// `done` is set under the lock once the write has returned.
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

DWORD ms_until(std::uint64_t deadline_ms) {
    std::uint64_t now = monotonic_ms();
    return now < deadline_ms ? static_cast<DWORD>(deadline_ms - now) : 0;
}

}  // namespace

// A synchronous WriteFile cannot be given up by its own thread: the report is
// written on a thread of its own and waited for until the deadline. Its end is
// waited for, not only its write's: under wine a process that ends while another
// thread runs is ended the hard way, its status lost. Where that wait fails, the
// write's end is waited for, then the thread's once more.
void write_error_until(const char* data, std::size_t size, std::uint64_t deadline_ms) {
    error_write = {data, size, false};
    HANDLE writer = CreateThread(nullptr, 64 * 1024, write_error_now, nullptr, 0, nullptr);
    if (!writer) {
        write_error_now(nullptr);
        return;
    }
    if (WaitForSingleObject(writer, ms_until(deadline_ms)) == WAIT_FAILED) {
        AcquireSRWLockExclusive(&error_lock);
        while (!error_write.done && ms_until(deadline_ms) > 0)
            SleepConditionVariableSRW(&error_done, &error_lock, ms_until(deadline_ms), 0);
        const bool written = error_write.done;
        ReleaseSRWLockExclusive(&error_lock);
        if (written) (void)WaitForSingleObject(writer, ms_until(deadline_ms));
    }
    CloseHandle(writer);
}

std::size_t system_text_line(OsError code, char* buffer, std::size_t size) {
    char text[1024];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                             sizeof text, nullptr);
    if (n == 0 || n > size) {
        int made = std::snprintf(buffer, size, "FormatMessage failed for sysmem message number %lu\r\n",
                                 static_cast<unsigned long>(code));
        return made > 0 ? std::min(static_cast<std::size_t>(made), size - 1) : 0;
    }
    // The system's text already ends with its CR LF.
    CopyMemory(buffer, text, n);
    return n;
}

namespace {

using CaptureContext = VOID(WINAPI*)(PCONTEXT);

CaptureContext capture_routine() {
    HMODULE ntdll = GetModuleHandleA("NTDLL.DLL");
    return ntdll ? reinterpret_cast<CaptureContext>(
                       reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlCaptureContext")))
                 : nullptr;
}

}  // namespace

StackCapture capture_stack(std::uintptr_t* addresses, std::size_t max) {
    HANDLE process = GetCurrentProcess();
    CaptureContext capture = capture_routine();
    // Symbols load only when the walk asks: the rows show addresses, and loading
    // every module's symbols up front took most of a second under wine.
    SymSetOptions(SymGetOptions() | SYMOPT_DEFERRED_LOADS);
    if (!capture || !SymInitialize(process, nullptr, TRUE)) return {0, true};
    CONTEXT context;
    ZeroMemory(&context, sizeof context);
    context.ContextFlags = CONTEXT_FULL;
    capture(&context);
    STACKFRAME64 frame;
    ZeroMemory(&frame, sizeof frame);
    frame.AddrPC.Offset = context.Rip;
    frame.AddrFrame.Offset = context.Rbp;
    frame.AddrStack.Offset = context.Rsp;
    frame.AddrPC.Mode = frame.AddrFrame.Mode = frame.AddrStack.Mode = AddrModeFlat;
    std::size_t count = 0;
    bool failed = false;
    for (;;) {
        if (!StackWalk64(IMAGE_FILE_MACHINE_AMD64, process, GetCurrentThread(), &frame, &context, nullptr, nullptr,
                         nullptr, nullptr)) {
            failed = true;
            break;
        }
        if (frame.AddrPC.Offset == 0 || count == max) break;
        addresses[count++] = static_cast<std::uintptr_t>(frame.AddrPC.Offset);
        if (frame.AddrReturn.Offset == 0) break;
    }
    SymCleanup(process);
    return {count, failed};
}

std::size_t module_file_name(std::uintptr_t address, char* buffer, std::size_t size) {
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(reinterpret_cast<LPCVOID>(address), &info, sizeof info) == 0 || !info.AllocationBase) return 0;
    DWORD n = GetModuleFileNameA(static_cast<HMODULE>(info.AllocationBase), buffer, static_cast<DWORD>(size));
    return n < size ? n : 0;
}

}  // namespace wrap16::platform
