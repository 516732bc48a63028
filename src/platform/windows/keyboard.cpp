#include <new>
#include <vector>

#include "platform/key_record.h"
#include "platform/windows/system.h"

namespace wrap16::platform {

namespace {

// Opened on the first poll only, whatever the outcome.
bool keyboard_tried = false;
HANDLE keyboard = INVALID_HANDLE_VALUE;

// The longest single wait for the console input to change: the next poll
// follows it whatever the handle did.
constexpr DWORD input_wait_bound_ms = 100;

HANDLE open_keyboard() {
    if (!keyboard_tried) {
        keyboard_tried = true;
        keyboard = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    }
    return keyboard;
}

KeyRecord key_record(const INPUT_RECORD& r) {
    const KEY_EVENT_RECORD& k = r.Event.KeyEvent;
    return {r.EventType == KEY_EVENT, k.bKeyDown != FALSE, k.uChar.AsciiChar, k.wVirtualScanCode,
            k.dwControlKeyState};
}

}  // namespace

// Every pending event is looked at, none is taken.
bool console_key_waiting() {
    HANDLE h = open_keyboard();
    DWORD pending = 0;
    if (h == INVALID_HANDLE_VALUE || !GetNumberOfConsoleInputEvents(h, &pending) || pending == 0) return false;
    std::vector<INPUT_RECORD> records;
    try {
        records.resize(pending);
    } catch (const std::bad_alloc&) {
        return false;
    }
    DWORD copied = 0;
    if (!PeekConsoleInputA(h, records.data(), pending, &copied) || copied == 0 || copied > pending) return false;
    bool waiting = false;
    for (DWORD i = 0; i < copied; ++i) waiting = key_counts(key_record(records[i])) || waiting;
    return waiting;
}

// The handle is signalled while any event is pending, even one that does
// not count (a key release): then sleep a little instead of spinning. A
// console that cannot say what it holds can never deliver a key, and its
// handle may never be signalled (wine's consoles with no display): the wait
// ends as with no console, and no wait on the handle is without a bound.
bool console_wait_input() {
    if (keyboard == INVALID_HANDLE_VALUE) return false;
    DWORD pending = 0;
    if (!GetNumberOfConsoleInputEvents(keyboard, &pending)) return false;
    if (pending > 0) {
        Sleep(15);
        return true;
    }
    return WaitForSingleObject(keyboard, input_wait_bound_ms) != WAIT_FAILED;
}

// The console keeps no mode of ours; its handle is closed with the process.
void console_restore() {}

}  // namespace wrap16::platform
