// The start of a run, made twice: the second start must change nothing
// (the process entry is not the only caller a start step could have).
#include <gtest/gtest.h>

#include <filesystem>

#include "console/run.h"

namespace wrap16::console {
namespace {

std::size_t threads() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& t : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// In a child process of its own: a start takes the process's signals.
TEST(StartRun, ASecondStartStartsNoSecondEventThread) {
    EXPECT_EXIT(
        {
            const std::size_t before = threads();
            start_run();
            const std::size_t once = threads();
            start_run();
            std::exit(once == before + 1 && threads() == once ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace wrap16::console
