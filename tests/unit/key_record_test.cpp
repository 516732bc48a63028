/*
 * Checks which keyboard records key_counts accepts, using pressed-key records built with a chosen
 * scan code, modifier state and character. codes_that_count tries every scan code from 0 to 0xFF,
 * with no character and one state, and collects the accepted ones. The tests compare those sets
 * against expected sets built with range and operator+. They cover the plain, Shift, Ctrl and Alt
 * rows, the enhanced flag, which modifier wins when several are held, and records that never
 * count.
 */
#include <gtest/gtest.h>

#include <set>

#include "platform/windows/key_record.h"

namespace wrap16::platform {
namespace {

// Both leading flags are set, so the record is a key event with the key pressed. The character
// defaults to 0, so only the scan code and state can make it count.
KeyRecord key_down(std::uint16_t scan, std::uint32_t state = 0, char ascii = 0) {
    return {true, true, ascii, scan, state};
}

// Tries all 256 scan codes, so any code that key_counts accepts but the expected set lacks shows
// up as a set difference.
std::set<unsigned> codes_that_count(std::uint32_t state) {
    std::set<unsigned> s;
    for (unsigned code = 0; code < 0x100; ++code)
        if (key_counts(key_down(static_cast<std::uint16_t>(code), state))) s.insert(code);
    return s;
}

// Inclusive at both ends: range(0x3B, 0x44) holds ten codes.
std::set<unsigned> range(unsigned first, unsigned last) {
    std::set<unsigned> s;
    for (unsigned c = first; c <= last; ++c) s.insert(c);
    return s;
}

// Takes the left set by value, so the union is built on a copy and neither operand changes.
std::set<unsigned> operator+(std::set<unsigned> a, const std::set<unsigned>& b) {
    a.insert(b.begin(), b.end());
    return a;
}

const std::set<unsigned> function_keys = range(0x3B, 0x44) + range(0x57, 0x58);
const std::set<unsigned> cursor_keys = {0x47, 0x48, 0x49, 0x4B, 0x4D, 0x4F, 0x50, 0x51, 0x52, 0x53};

TEST(KeyRecord, ScanCodesThatCountByModifierState) {
    EXPECT_EQ(codes_that_count(0), function_keys + cursor_keys);
    EXPECT_EQ(codes_that_count(shift_pressed), function_keys + std::set<unsigned>{0x0F});
    const std::set<unsigned> ctrl = function_keys + cursor_keys + std::set<unsigned>{0x03, 0x0F};
    EXPECT_EQ(codes_that_count(left_ctrl_pressed), ctrl);
    EXPECT_EQ(codes_that_count(right_ctrl_pressed), ctrl);
    // Under Alt, 0x1D, 0x2A, 0x2B and every code from 0x36 up other than the function keys are
    // expected not to count.
    const std::set<unsigned> alt = function_keys + range(0x01, 0x1C) + range(0x1E, 0x29) + range(0x2C, 0x35);
    EXPECT_EQ(codes_that_count(left_alt_pressed), alt);
    EXPECT_EQ(codes_that_count(right_alt_pressed), alt);
    // Backslash and the space bar do not count with either Alt, whatever
    // else is held; keypad 5 never.
    for (std::uint16_t code : {0x2B, 0x39})
        for (std::uint32_t state : {left_alt_pressed, right_alt_pressed, left_alt_pressed | shift_pressed,
                                    right_alt_pressed | left_ctrl_pressed})
            EXPECT_FALSE(key_counts(key_down(code, state))) << code << " with state " << state;
    // Scan code 0x4C is refused under every state tried, including the enhanced flag.
    for (std::uint32_t state : {0u, shift_pressed, left_ctrl_pressed, left_alt_pressed, enhanced_key})
        EXPECT_FALSE(key_counts(key_down(0x4C, state)));
}

// With the enhanced flag set, the accepted set stays the same whatever modifiers are added.
TEST(KeyRecord, EnhancedKeysIgnoreTheModifiers) {
    const std::set<unsigned> enhanced = cursor_keys + std::set<unsigned>{0x1C, 0x35};
    for (std::uint32_t mods : {0u, shift_pressed, left_ctrl_pressed, right_alt_pressed,
                               shift_pressed | left_ctrl_pressed | left_alt_pressed})
        EXPECT_EQ(codes_that_count(enhanced_key | mods), enhanced) << mods;
}

// When modifiers are combined, the Alt row is used over Ctrl, and Ctrl over Shift.
TEST(KeyRecord, AltOverCtrlOverShift) {
    // Each pair is told apart by a key that only one of the two rows holds.
    EXPECT_FALSE(key_counts(key_down(0x47, left_alt_pressed | left_ctrl_pressed)));  // Alt wins: no Home
    EXPECT_TRUE(key_counts(key_down(0x47, left_ctrl_pressed | shift_pressed)));      // Ctrl wins: Home
    EXPECT_FALSE(key_counts(key_down(0x0F, 0)));                                     // Tab alone has a char
    EXPECT_TRUE(key_counts(key_down(0x0F, shift_pressed)));
    EXPECT_FALSE(key_counts(key_down(0x03, shift_pressed)));
    EXPECT_TRUE(key_counts(key_down(0x03, shift_pressed | left_ctrl_pressed)));
    EXPECT_TRUE(key_counts(key_down(0x10, right_alt_pressed | left_ctrl_pressed)));  // Alt+Q
    EXPECT_FALSE(key_counts(key_down(0x10, left_ctrl_pressed)));
}

TEST(KeyRecord, CharactersCountReleasesAndOtherEventsDoNot) {
    EXPECT_TRUE(key_counts(key_down(0x1E, 0, 'a')));
    EXPECT_TRUE(key_counts(key_down(0x00, 0, '\x1b')));
    // 0xFF lies outside every expected scan-code set, so this passes only because a nonzero
    // character counts on its own.
    EXPECT_TRUE(key_counts(key_down(0xFF, 0, 'x')));  // a character counts by itself
    KeyRecord release = key_down(0x1E, 0, 'a');
    release.key_down = false;
    EXPECT_FALSE(key_counts(release));
    KeyRecord mouse = key_down(0x3B);
    mouse.key_event = false;
    EXPECT_FALSE(key_counts(mouse));
    // Shift, Ctrl, Alt, Caps Lock, Num Lock, Scroll Lock, Windows and menu keys.
    for (std::uint16_t modifier : {0x2A, 0x36, 0x1D, 0x38, 0x3A, 0x45, 0x46, 0x5B, 0x5C, 0x5D})
        EXPECT_FALSE(key_counts(key_down(modifier))) << modifier;
}

}  // namespace
}  // namespace wrap16::platform
