// The line buffer of the input unit.
#include <gtest/gtest.h>

#include <string_view>
#include <utility>

#include "console/byte_buffer.h"

namespace wrap16::console {
namespace {

TEST(ByteBuffer, WhatIsMovedFromIsEmptyAndGrowsAgain) {
    ByteBuffer a;
    ASSERT_TRUE(a.append("12345", 5));
    ByteBuffer b(std::move(a));
    EXPECT_EQ(std::string_view(b.data, b.size), "12345");
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(a.size, 0u);
    EXPECT_EQ(a.capacity, 0u);
    // A reserve that claimed the old capacity would leave no memory behind it.
    ASSERT_TRUE(a.reserve(3));
    ASSERT_NE(a.data, nullptr);
    ASSERT_TRUE(a.append("ab", 2));
    EXPECT_EQ(std::string_view(a.data, a.size), "ab");
}

}  // namespace
}  // namespace wrap16::console
