#include <algorithm>
#include <cstdlib>

#include "platform/windows/key_record.h"
#include "platform/windows/system.h"

namespace wrap16::platform {

namespace {

// Opened on the first poll only, whatever the outcome.
bool keyboard_tried = false;
HANDLE keyboard = INVALID_HANDLE_VALUE;

// The longest single wait for the console input to change: the next poll
// follows it whatever the handle did.
constexpr DWORD input_wait_bound_ms = 100;
constexpr DWORD first_look_ms = 15;
constexpr DWORD unchanged_queue_ms = 1000;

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

// Room for the pending records, kept from one poll to the next: it only
// grows, and a poll that cannot have more room finds no key.
INPUT_RECORD* records = nullptr;
DWORD room = 0;

bool have_room(DWORD n) {
    if (n <= room) return true;
    void* more = std::realloc(records, static_cast<std::size_t>(n) * sizeof(INPUT_RECORD));
    if (!more) return false;
    records = static_cast<INPUT_RECORD*>(more);
    room = n;
    return true;
}

// The number of events that the last poll found queued, none counting.
DWORD seen_pending = 0;

}  // namespace

bool key_is_waiting() {
    HANDLE h = open_keyboard();
    DWORD pending = 0;
    if (h == INVALID_HANDLE_VALUE || !GetNumberOfConsoleInputEvents(h, &pending) || pending == 0) return false;
    if (!have_room(pending)) return false;
    DWORD copied = 0;
    if (!PeekConsoleInputA(h, records, pending, &copied) || copied == 0 || copied > pending) return false;
    bool waiting = false;
    for (DWORD i = 0; i < copied; ++i) waiting = key_counts(key_record(records[i])) || waiting;
    seen_pending = pending;
    return waiting;
}

// The handle stays signalled while any event is queued, even one that does not
// count (a key release), so it cannot tell of a new one: the wait watches the
// number of queued events at growing intervals instead. A console that cannot
// say what it holds never delivers a key, and under wine with no display its
// handle may never be signalled: every wait on it has a bound.
bool console_wait_input() {
    if (keyboard == INVALID_HANDLE_VALUE) return false;
    DWORD pending = 0;
    if (!GetNumberOfConsoleInputEvents(keyboard, &pending)) return false;
    if (pending == 0) return WaitForSingleObject(keyboard, input_wait_bound_ms) != WAIT_FAILED;
    for (DWORD slept = 0, nap = first_look_ms; slept < unchanged_queue_ms && pending == seen_pending;
         slept += nap, nap = std::min(nap * 2, input_wait_bound_ms)) {
        Sleep(nap);
        if (!GetNumberOfConsoleInputEvents(keyboard, &pending)) return false;
    }
    return true;
}

// The console keeps no mode of ours; its handle is closed with the process.
// A closed console comes as its event, never as a lost keyboard.
bool console_hung_up() { return false; }

void console_restore() {}

}  // namespace wrap16::platform
