// Fatal run-time errors: what goes to standard error, and the exit status.
#include <gtest/gtest.h>

#include "harness.h"
#include "report_check.h"

namespace e2e {
namespace {

TEST(Reports, InputThatIsNoNumber) {
    struct Case {
        const char* input;
        int status;
        std::string line;
    } cases[] = {
        {"abc\n", 59, severe(59)},
        {"T\n", 64, severe(64)},
        {"2147483648\n", 64, severe(64)},
        // An empty input is the fault matrix's row "standard input an empty file".
        {"5\n", 24, severe(24)},
        {"'never closed\n", 59, severe(59)},
    };
    for (const Case& c : cases) {
        Result r = run({.input = c.input});
        EXPECT_EQ(r.status, c.status) << c.input;
        EXPECT_TRUE(is_report(r.err, {c.line})) << c.input;
        // Nothing of the report on standard output; no closing prompt.
        EXPECT_EQ(r.out.find("Apasa"), std::string::npos);
        EXPECT_EQ(r.out.find("runerr"), std::string::npos);
    }
}

TEST(Reports, FollowTheOpenPromptWhenBothGoToOneFile) {
    Result r = run({.input = "abc\n", .out = Out::File, .err_to_out = true});
    EXPECT_EQ(r.status, 59);
    ASSERT_EQ(r.out.compare(0, greeting.size() + prompt.size(), greeting + prompt), 0) << r.out;
    EXPECT_TRUE(is_report(r.out.substr(greeting.size() + prompt.size()),
                          {severe(59)}));
}

}  // namespace
}  // namespace e2e
