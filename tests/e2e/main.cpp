#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "harness.h"

// --program=wrap16.exe: the Windows program, under wine.
// --program=PATH --emulator=WORDS: a build for another processor, under
// qemu-user.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string program, emulator;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--program=", 10) == 0) program = argv[i] + 10;
        if (std::strncmp(argv[i], "--emulator=", 11) == 0) emulator = argv[i] + 11;
    }
    if (!emulator.empty()) {
        e2e::set_emulated_program(program, emulator);
    } else if (!program.empty()) {
        e2e::set_windows_program(program);
    }
    return RUN_ALL_TESTS();
}
