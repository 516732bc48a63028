/*
 * Drives a Windows console and a wrap16.exe child for tests. Record builders and describe() turn
 * key, mouse and focus events into input records and into one-line texts. Console writes records
 * into this process's console input and reads back the input queue and the screen. Child starts
 * wrap16.exe with each standard handle taken from a temporary file, a pipe, the console, or left
 * null or invalid. It can also point the child's import slots at small pieces of code written into
 * the child's memory, which count the calls to a named function, hold them on an event (a gate) or
 * set one, so a test can wait until the child reaches a given call. Waits poll the child and give
 * up after start_bound_ms, and a destroyed Child ends its process and removes its files.
 */
#include "console_session.h"

#include <winternl.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "child_image.h"
#include "temp_folder_windows.h"
#include "text_file.h"

namespace wincon {

// ---- key records ------------------------------------------------------------

Record key(bool down, WORD vk, WORD scan, char ascii, DWORD state) {
    // Zero-initialized, so every field not set below is 0.
    Record r{};
    r.record.EventType = KEY_EVENT;
    KEY_EVENT_RECORD& k = r.record.Event.KeyEvent;
    k.bKeyDown = down;
    k.wRepeatCount = 1;
    k.wVirtualKeyCode = vk;
    k.wVirtualScanCode = scan;
    k.uChar.AsciiChar = ascii;
    k.dwControlKeyState = state;
    return r;
}

Record key_down(WORD vk, WORD scan, char ascii, DWORD state) { return key(true, vk, scan, ascii, state); }
Record key_up(WORD vk, WORD scan, char ascii, DWORD state) { return key(false, vk, scan, ascii, state); }

Record wide_key_down(WORD vk, WORD scan, wchar_t ch, DWORD state) {
    // Built with no ASCII byte; the wide character then goes over the union, and the mark sends
    // the record through WriteConsoleInputW in Console::write.
    Record r = key_down(vk, scan, 0, state);
    r.record.Event.KeyEvent.uChar.UnicodeChar = ch;
    r.wide = true;
    return r;
}

Record mouse_move(SHORT x, SHORT y) {
    // A pointer move with no buttons: the zeroed record leaves dwButtonState at 0.
    Record r{};
    r.record.EventType = MOUSE_EVENT;
    r.record.Event.MouseEvent.dwMousePosition = {x, y};
    r.record.Event.MouseEvent.dwEventFlags = MOUSE_MOVED;
    return r;
}

Record focus(bool set) {
    Record r{};
    r.record.EventType = FOCUS_EVENT;
    r.record.Event.FocusEvent.bSetFocus = set;
    return r;
}

Record letter_z() { return key_down('Z', 0x2C, 'z'); }

std::vector<Record> typed_line(const std::string& text) {
    std::vector<Record> keys;
    for (char c : text) {
        // A lowercase letter's virtual key is its uppercase code, so 'q' gives 'Q'; any other
        // character is used as its own key code, and the scan code stays 0.
        WORD vk = static_cast<WORD>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        keys.push_back(key_down(vk, 0, c));
        keys.push_back(key_up(vk, 0, c));
    }
    // Each line ends with Enter, pressed and released, with its scan code and a CR as the
    // character.
    keys.push_back(key_down(VK_RETURN, 0x1C, '\r'));
    keys.push_back(key_up(VK_RETURN, 0x1C, '\r'));
    return keys;
}

std::vector<Record> ctrl_c_keys() {
    // Ctrl+C as the console records it: the C key with character 3 and the left Ctrl state, on
    // both the press and the release.
    return {key_down('C', 0x2E, 3, LEFT_CTRL_PRESSED), key_up('C', 0x2E, 3, LEFT_CTRL_PRESSED)};
}

std::string describe(const INPUT_RECORD& r) {
    char text[160];
    // Key records show direction, virtual key, scan code, ASCII byte and control state in hex; a
    // record of any type not listed shows only its type number.
    switch (r.EventType) {
        case KEY_EVENT: {
            const KEY_EVENT_RECORD& k = r.Event.KeyEvent;
            std::snprintf(text, sizeof text, "key %s vk=%02X scan=%02X char=%02X state=%04lX",
                          k.bKeyDown ? "down" : "up", k.wVirtualKeyCode, k.wVirtualScanCode,
                          static_cast<unsigned char>(k.uChar.AsciiChar), k.dwControlKeyState);
            break;
        }
        case MOUSE_EVENT: {
            const MOUSE_EVENT_RECORD& m = r.Event.MouseEvent;
            std::snprintf(text, sizeof text, "mouse %d,%d buttons=%lX flags=%lX", m.dwMousePosition.X,
                          m.dwMousePosition.Y, m.dwButtonState, m.dwEventFlags);
            break;
        }
        case FOCUS_EVENT: std::snprintf(text, sizeof text, "focus %d", r.Event.FocusEvent.bSetFocus); break;
        default: std::snprintf(text, sizeof text, "event %u", r.EventType);
    }
    return text;
}

std::vector<std::string> describe(const std::vector<Record>& records) {
    std::vector<std::string> lines;
    for (const Record& r : records) {
        INPUT_RECORD narrow = r.record;
        // Read back through the narrow call, a wide character comes as its byte.
        if (r.wide) narrow.Event.KeyEvent.uChar.AsciiChar = static_cast<char>(r.record.Event.KeyEvent.uChar.UnicodeChar);
        lines.push_back(describe(narrow));
    }
    return lines;
}

// ---- the console this program owns --------------------------------------------

namespace {

HANDLE open_console(const char* name, BOOL inherit) {
    // The inherit flag decides whether a child started with handle inheritance gets this handle.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, inherit};
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0,
                       nullptr);
}

}  // namespace

// Tests that run in one process share the console: each starts it empty.
Console::Console() : input_(open_console("CONIN$", FALSE)) {
    if (input_ == INVALID_HANDLE_VALUE) throw std::runtime_error("this program has no console input");
    FlushConsoleInputBuffer(input_);
    HANDLE out = open_console("CONOUT$", FALSE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    // The screen is cleared by filling every cell of the buffer, width times height, with blanks
    // and putting the cursor at the top left; without an output handle only the input is emptied.
    if (out != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(out, &info)) {
        DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y), done = 0;
        FillConsoleOutputCharacterA(out, ' ', cells, {0, 0}, &done);
        SetConsoleCursorPosition(out, {0, 0});
    }
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
}

Console::~Console() { CloseHandle(input_); }

void Console::write(const Record& r) {
    DWORD written = 0;
    // A wide record goes through the W call so its UnicodeChar is kept, and any other record
    // through the A call. A record that is not taken throws instead of being lost.
    BOOL ok = r.wide ? WriteConsoleInputW(input_, &r.record, 1, &written)
                     : WriteConsoleInputA(input_, &r.record, 1, &written);
    if (!ok || written != 1) throw std::runtime_error("WriteConsoleInput failed");
}

void Console::write(const std::vector<Record>& records) {
    for (const Record& r : records) write(r);
}

std::vector<std::string> Console::take_all() {
    std::vector<std::string> lines;
    DWORD pending = 0;
    // Reads in rounds of as many records as are waiting, until the queue is empty or a read fails,
    // so records that arrive during one round are taken in the next.
    while (GetNumberOfConsoleInputEvents(input_, &pending) && pending > 0) {
        std::vector<INPUT_RECORD> records(pending);
        DWORD got = 0;
        if (!ReadConsoleInputA(input_, records.data(), pending, &got)) break;
        for (DWORD i = 0; i < got; ++i) lines.push_back(describe(records[i]));
    }
    return lines;
}

std::vector<std::string> Console::peek_all() {
    std::vector<std::string> lines;
    DWORD pending = 0;
    // The same texts as take_all, but nothing is removed: one look at what is waiting now.
    if (!GetNumberOfConsoleInputEvents(input_, &pending) || pending == 0) return lines;
    std::vector<INPUT_RECORD> records(pending);
    DWORD got = 0;
    if (!PeekConsoleInputA(input_, records.data(), pending, &got)) return lines;
    for (DWORD i = 0; i < got; ++i) lines.push_back(describe(records[i]));
    return lines;
}

std::vector<std::string> Console::screen() {
    HANDLE out = open_console("CONOUT$", FALSE);
    std::vector<std::string> rows;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (out == INVALID_HANDLE_VALUE) return rows;
    if (GetConsoleScreenBufferInfo(out, &info)) {
        std::string row(static_cast<std::size_t>(info.dwSize.X), ' ');
        for (SHORT y = 0; y < info.dwSize.Y; ++y) {
            DWORD got = 0;
            if (!ReadConsoleOutputCharacterA(out, row.data(), info.dwSize.X, {0, y}, &got)) break;
            std::string line = row.substr(0, got);
            // An all-blank row becomes empty, because npos + 1 wraps to 0.
            line.erase(line.find_last_not_of(' ') + 1);
            rows.push_back(line);
        }
    }
    CloseHandle(out);
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
}

// ---- wrap16.exe as a child ----------------------------------------------------

namespace {

std::string windows_path(std::string unix_path) {
    // "/a/b" gives "Z:\a\b".
    for (char& c : unix_path)
        if (c == '/') c = '\\';
    return "Z:" + unix_path;
}

// In the test process's own folder, which goes with all it holds when the
// process ends (tests/temp_folder_windows.h).
std::string temp_file() {
    char path[MAX_PATH];
    // With a unique number of 0, GetTempFileNameA creates the file itself, with the "w16" prefix.
    if (!GetTempFileNameA(test_temp_windows::folder().c_str(), "w16", 0, path))
        throw std::runtime_error("no temporary file");
    return path;
}

HANDLE open_file(const std::string& path, DWORD access, DWORD creation) {
    // Inheritable, so the child can use the handle; sharing for delete lets the file be removed
    // while another handle is still open.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa, creation,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

void write_file(const std::string& path, const std::string& bytes) {
    HANDLE h = open_file(path, GENERIC_WRITE, CREATE_ALWAYS);
    DWORD written = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
}

// Where the process parameters keep the three standard handles (x64).
constexpr SIZE_T process_parameters_offset = 0x20;
// One offset per slot, in the order detach_debugger indexes them: input, output, error.
constexpr SIZE_T standard_handle_offset[] = {0x20, 0x28, 0x30};

// Writes INVALID_HANDLE_VALUE into the child's standard handle slot: passed
// through CreateProcess, wine would hand the child a null handle instead.
void make_invalid(HANDLE process, int slot) {
    PROCESS_BASIC_INFORMATION basic{};
    ULONG size = 0;
    // Finds the child's PEB, reads its pointer to the process parameters, then writes the handle
    // value into the chosen slot; each failed step throws.
    if (NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof basic, &size) != 0)
        throw std::runtime_error("NtQueryInformationProcess failed");
    auto* peb = reinterpret_cast<char*>(basic.PebBaseAddress);
    char* parameters = nullptr;
    if (!ReadProcessMemory(process, peb + process_parameters_offset, &parameters, sizeof parameters, nullptr))
        throw std::runtime_error("cannot read the child's PEB");
    HANDLE invalid = INVALID_HANDLE_VALUE;
    if (!WriteProcessMemory(process, parameters + standard_handle_offset[slot], &invalid, sizeof invalid, nullptr))
        throw std::runtime_error("cannot write the child's process parameters");
}

// This program again, in the same console and process group, with the
// pipe's write end as its standard output and nothing else inherited.
HANDLE start_pipe_writer(HANDLE writer) {
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    std::string command = std::string("\"") + self + "\" " + pipe_writer_mark;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    // Only hStdOutput is set, so the writer gets null input and error handles.
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writer;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        throw std::runtime_error("cannot start the pipe's writer");
    // The process handle goes to the caller, who ends the writer in ~Child.
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

}  // namespace

Child::Child(const Launch& launch) {
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    std::vector<HANDLE> passed;
    // Every handle made for the child is recorded here and closed once CreateProcess has returned,
    // so the child's inherited copies are what remain open. Null and invalid values are not
    // recorded.
    auto pass = [&](HANDLE h) {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) passed.push_back(h);
        return h;
    };
    switch (launch.in) {
        case Std::File:
            // File: the input bytes go into a new temporary file, which is then opened for reading
            // as the child's input.
            in_path_ = temp_file();
            write_file(in_path_, launch.input);
            si.hStdInput = pass(open_file(in_path_, GENERIC_READ, OPEN_EXISTING));
            break;
        case Std::Pipe: {
            SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
            HANDLE reader = nullptr;
            CreatePipe(&reader, &pipe_writer_, &sa, 0);
            // The write end is kept in pipe_writer_ and made uninheritable, so the child holds no
            // writer of its own input pipe, which would keep it from ever seeing the pipe end.
            SetHandleInformation(pipe_writer_, HANDLE_FLAG_INHERIT, 0);
            si.hStdInput = pass(reader);
            break;
        }
        case Std::WriterPipe: {
            SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
            HANDLE reader = nullptr, writer = nullptr;
            CreatePipe(&reader, &writer, &sa, 0);
            // The reader is uninheritable while the writer process starts, so that process gets
            // only the write end. This program's copy of the write end is then closed, and the
            // reader made inheritable again for wrap16.exe.
            SetHandleInformation(reader, HANDLE_FLAG_INHERIT, 0);
            writer_process_ = start_pipe_writer(writer);
            CloseHandle(writer);
            SetHandleInformation(reader, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
            si.hStdInput = pass(reader);
            break;
        }
        case Std::Console: si.hStdInput = pass(open_console("CONIN$", TRUE)); break;
        case Std::Null:
        // Null and Invalid both start with a null input; an Invalid slot is overwritten later in
        // detach_debugger.
        case Std::Invalid: si.hStdInput = nullptr; break;
    }
    // Both paths are made for every launch, so out() and err() have a file to read even where the
    // stream is not a file.
    out_path_ = temp_file();
    err_path_ = temp_file();
    si.hStdOutput = launch.out == Std::File ? pass(open_file(out_path_, GENERIC_WRITE, CREATE_ALWAYS)) : nullptr;
    if (launch.out == Std::Pipe) {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        HANDLE writer = nullptr;
        // The pipe gets a buffer of output_pipe_size, and its read end stays here, uninheritable;
        // the child writes into the other end.
        CreatePipe(&out_pipe_, &writer, &sa, output_pipe_size);
        SetHandleInformation(out_pipe_, HANDLE_FLAG_INHERIT, 0);
        si.hStdOutput = pass(writer);
    }
    // Standard error is either a file or null; any other choice passes null.
    si.hStdError = launch.err == Std::File ? pass(open_file(err_path_, GENERIC_WRITE, CREATE_ALWAYS)) : nullptr;

    // Any invalid slot starts the child under this program as its debugger, so it can be stopped
    // before its own code runs.
    bool invalid = launch.in == Std::Invalid || launch.out == Std::Invalid || launch.err == Std::Invalid;
    DWORD flags = (launch.new_process_group ? CREATE_NEW_PROCESS_GROUP : 0) |
                  (launch.new_console ? CREATE_NEW_CONSOLE : 0) | (invalid ? DEBUG_ONLY_THIS_PROCESS : 0);
    // Appended piece by piece: GCC 12 at -O3 takes the insert of
    // "\"" + std::string for an overlapping copy (a false -Wrestrict).
    std::string command = "\"";
    command += windows_path(WRAP16_PROGRAM);
    command += '"';
    PROCESS_INFORMATION pi{};
    // Inheritance is on, so the handles in si reach the child.
    BOOL ok = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &si, &pi);
    // The passed handles are closed whether or not the start succeeded.
    for (HANDLE h : passed) CloseHandle(h);
    if (!ok) throw std::runtime_error("cannot start wrap16.exe: error " + std::to_string(GetLastError()));
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    pid_ = pi.dwProcessId;
    if (invalid) detach_debugger(launch);
}

// At the loader's first breakpoint the process parameters are in place and
// no code of the program has run.
void Child::detach_debugger(const Launch& launch) {
    child_image::run_to_first_breakpoint(process_, start_bound_ms, [&] {
        // Slot 0 is input, 1 output and 2 error; each slot launched as Invalid gets
        // INVALID_HANDLE_VALUE while the child waits at that breakpoint.
        const Std slots[] = {launch.in, launch.out, launch.err};
        for (int slot = 0; slot < 3; ++slot)
            if (slots[slot] == Std::Invalid) make_invalid(process_, slot);
    });
}

Child::~Child() {
    // A child still running is ended with code 255 and waited for up to end_bound_ms. Then the
    // handles held, the pipe-writer process and each temporary file that was made are released;
    // paths never set are empty and are skipped.
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_, 255);
        WaitForSingleObject(process_, end_bound_ms);
    }
    CloseHandle(process_);
    for (HANDLE h : {pipe_writer_, out_pipe_, gate_[0], gate_[1]})
        if (h) CloseHandle(h);
    if (writer_process_) {
        TerminateProcess(writer_process_, 255);
        WaitForSingleObject(writer_process_, end_bound_ms);
        CloseHandle(writer_process_);
    }
    for (const std::string* p : {&in_path_, &out_path_, &err_path_})
        if (!p->empty()) DeleteFileA(p->c_str());
}

namespace {

// Polls until seen() or the child has ended; the bound only stops a hang.
// Neither a file nor the console's screen tells of new text: they are read
// again whenever 10 ms pass without the child's end.
template <typename Seen>
bool wait_until(HANDLE process, Seen seen) {
    ULONGLONG give_up = GetTickCount64() + start_bound_ms;
    for (;;) {
        if (seen()) return true;
        // seen() is checked once more after the child ends, so text written just before the end
        // still counts. Past the bound it returns false even if the child still runs.
        if (WaitForSingleObject(process, 10) == WAIT_OBJECT_0) return seen();
        if (GetTickCount64() > give_up) return false;
    }
}

}  // namespace

bool Child::wait_for_output(const std::string& text) {
    // Each poll calls out() again, which also drains a pipe, until the text appears.
    return wait_until(process_, [&] { return out().find(text) != std::string::npos; });
}

bool Child::wait_for_screen(Console& console, const std::string& text) {
    return wait_until(process_, [&] {
        for (const std::string& row : console.screen())
            if (row.find(text) != std::string::npos) return true;
        return false;
    });
}

bool Child::running() const { return WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

namespace {

using child_image::import_slot;
using child_image::read_child;

// The stand-in's code: it counts its calls, calls action(argument,
// INFINITE) with its caller's arguments kept, then jumps to function.
// Where no action is given it calls a bare return; where no function is
// given it returns 0.
constexpr unsigned char stand_in_code[] = {
    0xF0, 0x48, 0xFF, 0x05, 0, 0, 0, 0,  // lock inc qword [count]
    0x51, 0x52, 0x41, 0x50, 0x41, 0x51,  // push rcx, rdx, r8, r9
    0x48, 0x83, 0xEC, 0x28,              // sub rsp, 40: the callee's home space, rsp 16-aligned
    0x48, 0x8B, 0x0D, 0, 0, 0, 0,        // mov rcx, [argument]
    0xBA, 0xFF, 0xFF, 0xFF, 0xFF,        // mov edx, INFINITE
    0xFF, 0x15, 0, 0, 0, 0,              // call [action]
    0x48, 0x83, 0xC4, 0x28,              // add rsp, 40
    0x41, 0x59, 0x41, 0x58, 0x5A, 0x59,  // pop r9, r8, rdx, rcx
    0xFF, 0x25, 0, 0, 0, 0,              // jmp [function]
    0xC3,                                // the bare return
    0x31, 0xC0, 0xC3,                    // the return of 0
};
// Where each rip-relative operand sits: its instruction ends with it.
constexpr std::size_t count_operand = 4, argument_operand = 21, action_operand = 32, function_operand = 48;
// The offsets of the last two pieces of stand_in_code, the targets used when no action or no
// function is given.
constexpr std::size_t bare_return = 52, return_zero = 53;
// The data block that the code's rip-relative operands point to: the call count, the action's
// argument, and the addresses of the action and the function.
struct StandInData {
    ULONGLONG count;
    ULONG_PTR argument, action, function;
};

struct StandIn {
    ULONG_PTR entry;
    const ULONGLONG* count;
};

// The action is looked up here: the system's DLLs lie at the same address
// in every process.
StandIn write_stand_in(HANDLE process, const char* action, ULONG_PTR argument, ULONG_PTR function) {
    // The data starts at the code size rounded up to a multiple of 8 (50 would give 56), so its
    // 64-bit fields are aligned; code and data go into the child as one block.
    constexpr std::size_t data_at = (sizeof stand_in_code + 7) / 8 * 8;
    unsigned char code[data_at + sizeof(StandInData)] = {};
    std::memcpy(code, stand_in_code, sizeof stand_in_code);
    auto* stand_in = static_cast<char*>(
        VirtualAllocEx(process, nullptr, sizeof code, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
    if (!stand_in) throw std::runtime_error("cannot write a stand-in into wrap16.exe");
    const auto at = reinterpret_cast<ULONG_PTR>(stand_in);
    // Each operand holds the distance from its own end, which is the end of its instruction, to
    // its field in the data block. The distance stays right in the child's copy because code and
    // data move together.
    auto point = [&](std::size_t operand, std::size_t field) {
        const auto distance = static_cast<std::int32_t>(data_at + field - (operand + 4));
        std::memcpy(code + operand, &distance, sizeof distance);
    };
    point(count_operand, offsetof(StandInData, count));
    point(argument_operand, offsetof(StandInData, argument));
    point(action_operand, offsetof(StandInData, action));
    point(function_operand, offsetof(StandInData, function));
    const StandInData data{
        0, argument,
        action ? reinterpret_cast<ULONG_PTR>(GetProcAddress(GetModuleHandleA("kernel32.dll"), action))
               : at + bare_return,
        function ? function : at + return_zero};
    std::memcpy(code + data_at, &data, sizeof data);
    // The instruction cache is flushed because the bytes are code that the child will run.
    if (!WriteProcessMemory(process, stand_in, code, sizeof code, nullptr) ||
        !FlushInstructionCache(process, stand_in, sizeof code))
        throw std::runtime_error("cannot write a stand-in into wrap16.exe");
    return {at, reinterpret_cast<const ULONGLONG*>(stand_in + data_at + offsetof(StandInData, count))};
}

// Puts a stand-in for the named function in the child's import table.
const ULONGLONG* stand_in_for(HANDLE process, const char* name, const char* action, ULONG_PTR argument) {
    ULONG_PTR* slot = import_slot(process, name);
    const StandIn stand_in = write_stand_in(process, action, argument, read_child<ULONG_PTR>(process, slot));
    DWORD was = 0;
    if (!VirtualProtectEx(process, slot, sizeof *slot, PAGE_READWRITE, &was) ||
        !WriteProcessMemory(process, slot, &stand_in.entry, sizeof stand_in.entry, nullptr) ||
        !VirtualProtectEx(process, slot, sizeof *slot, was, &was))
        throw std::runtime_error(std::string("cannot put a stand-in for ") + name + " in wrap16.exe");
    return stand_in.count;
}

}  // namespace

void Child::count_looks() {
    // Counters for the ways the child looks at its console input, read back by looks().
    peeks_ = count_calls("PeekConsoleInputA");
    counts_ = count_calls("GetNumberOfConsoleInputEvents");
}

Child::Calls Child::count_calls(const char* function) { return stand_in_for(process_, function, nullptr, 0); }

Child::Calls Child::hold_calls(const char* function, int gate) {
    // The action is WaitForSingleObject on the gate's handle in the child with INFINITE, so each
    // call waits there until open_gate sets the event.
    return stand_in_for(process_, function, "WaitForSingleObject", gate_in_child(gate));
}

Child::Calls Child::open_gate_on_call(const char* function, int gate) {
    // The action is SetEvent on the gate, so any call to the function opens it.
    return stand_in_for(process_, function, "SetEvent", gate_in_child(gate));
}

// Handlers run last added first: the one added here passes the event on
// by returning FALSE. It is added on a thread of the child's own, whose
// stand-in's INFINITE is SetConsoleCtrlHandler's TRUE.
void Child::hold_control_events(int gate) {
    const StandIn holder = write_stand_in(process_, "WaitForSingleObject", gate_in_child(gate), 0);
    const StandIn adder = write_stand_in(process_, "SetConsoleCtrlHandler", holder.entry, 0);
    HANDLE thread = CreateRemoteThread(process_, nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(adder.entry),
                                       nullptr, 0, nullptr);
    if (!thread || WaitForSingleObject(thread, start_bound_ms) != WAIT_OBJECT_0)
        throw std::runtime_error("cannot add a handler in wrap16.exe");
    CloseHandle(thread);
}

ULONG_PTR Child::gate_in_child(int gate) {
    if (!gate_[gate]) {
        gate_[gate] = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (!gate_[gate] || !DuplicateHandle(GetCurrentProcess(), gate_[gate], process_, &gate_in_child_[gate], 0,
                                             FALSE, DUPLICATE_SAME_ACCESS))
            throw std::runtime_error("cannot give wrap16.exe a gate");
    }
    return reinterpret_cast<ULONG_PTR>(gate_in_child_[gate]);
}

// Manual reset: once opened, the gate lets every later held call through.
void Child::open_gate(int gate) { SetEvent(gate_[gate]); }

bool Child::wait_for_call(Calls calls, bool taking_output) {
    return wait_until(process_, [&] {
        // With taking_output the pipe is drained on every poll, so a child blocked on full output
        // can go on to the call.
        if (taking_output) (void)out();
        ULONGLONG made = 0;
        return ReadProcessMemory(process_, calls, &made, sizeof made, nullptr) && made > 0;
    }) && running();
}

std::size_t Child::output_waiting() const {
    DWORD waiting = 0;
    // Bytes waiting in the output pipe, or 0 where there is no pipe or the peek fails.
    return PeekNamedPipe(out_pipe_, nullptr, 0, nullptr, &waiting, nullptr) ? waiting : 0;
}

std::size_t Child::wait_for_blocked_output() {
    // More output waiting than output_pipe_size shows that the child is blocked writing. It
    // returns 0 if that is never seen or if the child has ended.
    if (!wait_until(process_, [&] { return output_waiting() > output_pipe_size; }) || !running()) return 0;
    return output_waiting();
}

Child::Looks Child::looks() const {
    Looks l;
    // Both counts, or zeros where count_looks has not run, a read fails or the child has ended.
    if (!peeks_ || !ReadProcessMemory(process_, peeks_, &l.peeks, sizeof l.peeks, nullptr) ||
        !ReadProcessMemory(process_, counts_, &l.counts, sizeof l.counts, nullptr) || !running())
        return {};
    return l;
}

bool Child::looked_and_waits_on(const Looks& since) {
    // The wait runs on one thread: a count that began after a peek began
    // follows that peek's answer.
    bool peeked = false;
    ULONGLONG counts_at_peek = 0;
    return wait_until(process_, [&] {
        const Looks now = looks();
        // The first poll that sees a new peek records the event count at that moment; success then
        // needs a later count above it.
        if (!peeked && now.peeks > since.peeks) {
            peeked = true;
            counts_at_peek = now.counts;
            return false;
        }
        return peeked && now.counts > counts_at_peek;
    }) && running();
}

bool Child::turned_and_waits_on(const Looks& since) {
    // True once two more counts have been made than in since, with the child still running.
    return wait_until(process_, [&] { return looks().counts >= since.counts + 2; }) && running();
}

long Child::wait_exit() {
    // -1 where the child has not ended within end_bound_ms; otherwise its exit code.
    if (WaitForSingleObject(process_, end_bound_ms) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return static_cast<long>(code);
}

std::string Child::out() const {
    // A file is read whole each time. From a pipe, whatever is waiting is appended to out_taken_,
    // and everything taken so far is returned, so later calls still see earlier text.
    if (!out_pipe_) return read_text(out_path_);
    for (std::size_t waiting; (waiting = output_waiting()) > 0;) {
        std::string piece(waiting, '\0');
        DWORD got = 0;
        if (!ReadFile(out_pipe_, piece.data(), static_cast<DWORD>(waiting), &got, nullptr) || got == 0) break;
        out_taken_.append(piece, 0, got);
    }
    return out_taken_;
}
std::string Child::err() const { return read_text(err_path_); }

// ---- control events -------------------------------------------------------

namespace {

HANDLE own_control_events() {
    // One manual-reset event for the whole process, made on the first call.
    static const HANDLE came = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    return came;
}

}  // namespace

void own_control_event_came() { SetEvent(own_control_events()); }
void forget_own_control_events() { ResetEvent(own_control_events()); }
bool own_control_event_reached() { return WaitForSingleObject(own_control_events(), start_bound_ms) == WAIT_OBJECT_0; }

bool stand_in_control_event(const Child& child, DWORD event) {
    HMODULE kernelbase = GetModuleHandleA("kernelbase.dll");
    // CtrlRoutine's address is taken in this process, and a thread is started at it in the child
    // with the event number as its argument. It returns false where the routine is not found or
    // the thread cannot start, and it does not wait for the thread.
    FARPROC routine = kernelbase ? GetProcAddress(kernelbase, "CtrlRoutine") : nullptr;
    if (!routine) return false;
    HANDLE thread = CreateRemoteThread(child.process(), nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(
                                                                         reinterpret_cast<void*>(routine)),
                                       reinterpret_cast<void*>(static_cast<ULONG_PTR>(event)), 0, nullptr);
    if (!thread) return false;
    CloseHandle(thread);
    return true;
}

}  // namespace wincon
