// A pure rule over a console key event's fields, so that the unit tests take it
// on every system.
#pragma once

#include <cstdint>

namespace wrap16::platform {

struct KeyRecord {
    bool key_event;              // EventType is KEY_EVENT
    bool key_down;               // bKeyDown
    char ascii_char;             // uChar.AsciiChar
    std::uint16_t scan_code;     // wVirtualScanCode
    std::uint32_t control_state; // dwControlKeyState
};

// dwControlKeyState bits, as the console spells them.
inline constexpr std::uint32_t right_alt_pressed = 0x0001;
inline constexpr std::uint32_t left_alt_pressed = 0x0002;
inline constexpr std::uint32_t right_ctrl_pressed = 0x0004;
inline constexpr std::uint32_t left_ctrl_pressed = 0x0008;
inline constexpr std::uint32_t shift_pressed = 0x0010;
inline constexpr std::uint32_t enhanced_key = 0x0100;

// A key press that yields a character, or is a function, cursor or editing
// key; not a key release, a modifier alone, or keypad 5.
bool key_counts(const KeyRecord& key);

}  // namespace wrap16::platform
