#include <gtest/gtest.h>

#include <cstring>

#include "harness.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--program=", 10) == 0) e2e::set_windows_program(argv[i] + 10);
    return RUN_ALL_TESTS();
}
