// The Windows key wait with an event queued that does not count (a key
// release): wrap16.exe in a console of this program's own, its answer 0
// from a file, a key release written into the queue before it starts.
// Prints "waiting" once the wait has begun, "measured" after the given
// number of seconds, then ends the wait with a key and prints the child's
// own CPU time over the window as the system gives it. The caller (run.py)
// reads the CPU time of every process of the wine prefix between the two
// lines as well: under wine the console and its server work for each poll.
//
//   key_wait_windows WRAP16_EXE SECONDS [empty]
// With "empty", nothing is queued before the wait: the floor to compare with.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "own_console.h"

namespace {

constexpr const char* owner_mark = "WRAP16_BENCH_CONSOLE_OWNER";

INPUT_RECORD key(bool down, WORD vk, WORD scan, char ascii) {
    INPUT_RECORD r{};
    r.EventType = KEY_EVENT;
    r.Event.KeyEvent.bKeyDown = down;
    r.Event.KeyEvent.wRepeatCount = 1;
    r.Event.KeyEvent.wVirtualKeyCode = vk;
    r.Event.KeyEvent.wVirtualScanCode = scan;
    r.Event.KeyEvent.uChar.AsciiChar = ascii;
    return r;
}

void write_record(HANDLE input, const INPUT_RECORD& r) {
    DWORD written = 0;
    WriteConsoleInputA(input, &r, 1, &written);
}

HANDLE inheritable(const char* path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, disposition, 0, nullptr);
}

bool file_holds(const char* path, const char* text) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    char buf[4096];
    std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = '\0';
    return std::strstr(buf, text) != nullptr;
}

double seconds_of(const FILETIME& t) {
    return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
}

double cpu_seconds(HANDLE process) {
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(process, &created, &ended, &kernel, &user)) return -1;
    return seconds_of(kernel) + seconds_of(user);
}

int measure(const char* program, DWORD seconds, bool empty) {
    HANDLE input = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    FlushConsoleInputBuffer(input);
    if (!empty) write_record(input, key(false, 'A', 0x1E, 'a'));  // a release: never counts

    const char* answers = "key_wait_answers.txt";
    const char* out = "key_wait_out.txt";
    FILE* f = std::fopen(answers, "wb");
    std::fputs("0\r\n", f);
    std::fclose(f);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = inheritable(answers, GENERIC_READ, OPEN_EXISTING);
    si.hStdOutput = inheritable(out, GENERIC_WRITE, CREATE_ALWAYS);
    si.hStdError = si.hStdOutput;
    std::string command = std::string("\"") + program + "\"";
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 125;
    CloseHandle(si.hStdInput);
    CloseHandle(si.hStdOutput);
    // No event tells that the closing prompt is out: its file is read again.
    while (!file_holds(out, "Apasa orice tasta") && WaitForSingleObject(pi.hProcess, 10) == WAIT_TIMEOUT) {
    }
    double before = cpu_seconds(pi.hProcess);
    std::printf("waiting\n");
    std::fflush(stdout);
    Sleep(seconds * 1000);
    double after = cpu_seconds(pi.hProcess);
    std::printf("measured\n");
    std::fflush(stdout);
    write_record(input, key(true, 'Z', 0x2C, 'z'));
    WaitForSingleObject(pi.hProcess, 30000);
    DWORD code = 125;
    GetExitCodeProcess(pi.hProcess, &code);
    std::printf("child cpu %.6f s, status %lu\n", after - before, code);
    std::remove(answers);
    std::remove(out);
    return code == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: key_wait_windows WRAP16_EXE SECONDS\n");
        return 2;
    }
    if (!wincon::owns_console(owner_mark)) return wincon::run_in_own_console(owner_mark);
    return measure(argv[1], static_cast<DWORD>(std::atoi(argv[2])), argc > 3 && std::strcmp(argv[3], "empty") == 0);
}
