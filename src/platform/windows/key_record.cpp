#include "platform/windows/key_record.h"

#include <array>
#include <initializer_list>

namespace wrap16::platform {

namespace {

// Which key states each scan code counts in: one bit for each modifier
// state, one for an enhanced key. No scan code above 0x58 counts.
enum State : std::uint8_t { none = 1, shift = 2, ctrl = 4, alt = 8, enhanced = 16 };
constexpr std::size_t scan_codes = 0x59;

struct Keys {
    unsigned first, last;
    std::uint8_t states;
};

constexpr std::initializer_list<Keys> key_rows = {
    {0x01, 0x02, alt},                      // Escape, 1
    {0x03, 0x03, ctrl | alt},               // 2 (Ctrl+2 is NUL)
    {0x04, 0x0E, alt},                      // 3 to Backspace
    {0x0F, 0x0F, shift | ctrl | alt},       // Tab
    {0x10, 0x1B, alt},                      // Q to ]
    {0x1C, 0x1C, alt | enhanced},           // Enter; keypad Enter
    {0x1E, 0x29, alt},                      // A to `
    {0x2C, 0x34, alt},                      // Z to .  (not \ 0x2B, not space 0x39)
    {0x35, 0x35, alt | enhanced},           // /; keypad /
    {0x3B, 0x44, none | shift | ctrl | alt},  // F1 to F10
    {0x47, 0x49, none | ctrl | enhanced},   // Home, Up, Page Up
    {0x4B, 0x4B, none | ctrl | enhanced},   // Left (keypad 5, 0x4C, never)
    {0x4D, 0x4D, none | ctrl | enhanced},   // Right
    {0x4F, 0x53, none | ctrl | enhanced},   // End, Down, Page Down, Insert, Delete
    {0x57, 0x58, none | shift | ctrl | alt},  // F11, F12
};

constexpr std::array<std::uint8_t, scan_codes> key_table = [] {
    std::array<std::uint8_t, scan_codes> t{};
    for (Keys k : key_rows)
        for (unsigned c = k.first; c <= k.last; ++c) t[c] = k.states;
    return t;
}();

// Alt wins over Ctrl, Ctrl over Shift; an enhanced key ignores them all.
State state_of(std::uint32_t s) {
    if (s & enhanced_key) return enhanced;
    if (s & (right_alt_pressed | left_alt_pressed)) return alt;
    if (s & (right_ctrl_pressed | left_ctrl_pressed)) return ctrl;
    if (s & shift_pressed) return shift;
    return none;
}

}  // namespace

bool key_counts(const KeyRecord& key) {
    if (!key.key_event || !key.key_down) return false;
    if (key.ascii_char != 0) return true;
    return key.scan_code < scan_codes && (key_table[key.scan_code] & state_of(key.control_state));
}

}  // namespace wrap16::platform
