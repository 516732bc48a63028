// On Linux every error code has a system text, known or not: the line that
// says the system has none can only come from a failure injected in the
// fault build.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "console/run.h"
#include "platform/platform.h"

namespace wrap16::platform {
namespace {

std::string text_line(OsError code) {
    char line[console::system_text_room];
    return {line, system_text_line(code, line, sizeof line)};
}

TEST(SystemText, EveryCodeHasOne) {
    std::vector<OsError> codes;
    for (OsError c = 0; c < 4096; ++c) codes.push_back(c);
    codes.insert(codes.end(), {0x7FFF'FFFFu, 0x8000'0000u, 0xFFFF'FFFFu});
    for (OsError c : codes) {
        std::string line = text_line(c);
        ASSERT_GT(line.size(), 2u) << c;
        EXPECT_TRUE(line.ends_with("\r\n")) << c;
        EXPECT_EQ(line.find('\n'), line.size() - 1) << c;
    }
}

TEST(SystemText, IsTheSystemsOwn) {
    EXPECT_EQ(text_line(ENOSPC), std::string(std::strerror(ENOSPC)) + "\r\n");
    EXPECT_EQ(text_line(123456), "Unknown error 123456\r\n");
}

}  // namespace
}  // namespace wrap16::platform
