// The wait for a key with standard input redirected from a file: the keys
// are typed into the console's input queue, one record at a time.
#include <gtest/gtest.h>

#include "console_session.h"

namespace wincon {
namespace {

struct KeyCase {
    const char* name;
    std::vector<Record> typed_ahead;  // in the queue before wrap16 starts
    std::vector<Record> typed;        // typed once the closing prompt is out
    bool ends_wait;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

const KeyCase key_cases[] = {
    // Keys that yield nothing, and events that are not key presses.
    {"ShiftAlone", {}, {key_down(VK_SHIFT, 0x2A, 0, SHIFT_PRESSED)}, false},
    {"CtrlAlone", {}, {key_down(VK_CONTROL, 0x1D, 0, LEFT_CTRL_PRESSED)}, false},
    {"AltAlone", {}, {key_down(VK_MENU, 0x38, 0, LEFT_ALT_PRESSED)}, false},
    {"KeyUp", {}, {key_up('A', 0x1E, 'a')}, false},
    {"Keypad5", {}, {key_down(VK_CLEAR, 0x4C, 0)}, false},
    {"AltSpace", {}, {key_down(VK_SPACE, 0x39, 0, LEFT_ALT_PRESSED)}, false},
    {"AltBackslash", {}, {key_down(VK_OEM_5, 0x2B, 0, LEFT_ALT_PRESSED)}, false},
    {"ShiftUpNotEnhanced", {}, {key_down(VK_UP, 0x48, 0, SHIFT_PRESSED)}, false},
    {"F13", {}, {key_down(VK_F13, 0x64, 0)}, false},
    {"Mouse", {}, {mouse_move(3, 4)}, false},
    {"Focus", {}, {focus(true)}, false},
    // Keys without a character that still count.
    {"AltXWithoutCharacter", {}, {key_down('X', 0x2D, 0, LEFT_ALT_PRESSED)}, true},
    {"F5", {}, {key_down(VK_F5, 0x3F, 0)}, true},
    {"EnhancedUp", {}, {key_down(VK_UP, 0x48, 0, ENHANCED_KEY)}, true},
    {"EnhancedAltUp", {}, {key_down(VK_UP, 0x48, 0, ENHANCED_KEY | LEFT_ALT_PRESSED)}, true},
    {"Ctrl2", {}, {key_down('2', 0x03, 0, LEFT_CTRL_PRESSED)}, true},
    {"ShiftTab", {}, {key_down(VK_TAB, 0x0F, 0, SHIFT_PRESSED)}, true},
    {"WideLetter", {}, {wide_key_down('A', 0x1E, L'a')}, true},
    // Typed before the wait begins.
    {"LetterTypedAhead", {key_down('A', 0x1E, 'a')}, {}, true},
    {"KeyUpTypedAhead", {key_up('A', 0x1E, 'a')}, {}, false},
};

class KeyWait : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyWait, EndsOnlyOnAKeyThatCountsAndLeavesEveryRecordQueued) {
    const KeyCase& c = GetParam();
    Console console;
    console.write(c.typed_ahead);
    Child child({.input = "0\r\n"});
    ASSERT_TRUE(child.wait_for_output(closing_prompt)) << child.out() << child.err();
    if (!c.ends_wait) child.count_looks();
    std::vector<Record> written = c.typed_ahead;
    for (const Record& r : c.typed) {
        console.write(r);
        written.push_back(r);
    }
    if (!c.ends_wait) {
        // The wait has looked at every record and waits on, the queue whole.
        EXPECT_TRUE(child.looked_and_waits_on(child.looks())) << "the wait ended without a key that counts";
        EXPECT_EQ(console.peek_all(), describe(written));
        console.write(letter_z());
        written.push_back(letter_z());
    }
    EXPECT_EQ(child.wait_exit(), 0);
    EXPECT_EQ(child.out(), dialogue_of_zero);
    EXPECT_EQ(child.err(), "");
    // Nothing was taken: the key that ended the wait is still queued too.
    EXPECT_EQ(console.take_all(), describe(written));
}

INSTANTIATE_TEST_SUITE_P(Records, KeyWait, testing::ValuesIn(key_cases),
                         [](const testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wincon
