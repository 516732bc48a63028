// The input unit over real descriptors: how much of standard input each
// kind of file gives up for one line.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "console/input_unit.h"

namespace wrap16::console {
namespace {

std::string text(const LineResult& r) { return r.ok ? std::string(r.line) : "E " + std::to_string(r.error); }

// Puts a descriptor in place of standard input for one test; the parameter
// says whether the unit may look ahead, or reads a block or a byte at a time.
class AsStandardInput : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { saved_ = ::dup(0); }
    void TearDown() override {
        ::dup2(saved_, 0);
        ::close(saved_);
    }
    InputUnit use(int fd) {
        ::dup2(fd, 0);
        ::close(fd);
        InputUnit u = make_input_unit(0);
        if (!GetParam()) {
            u.ahead.reset();
            u.mode = u.disk ? ReadingMode::Block : ReadingMode::Byte;
        }
        return u;
    }
    int file_holding(const std::string& data) {
        char path[] = "/tmp/wrap16-unit-XXXXXX";
        int fd = ::mkstemp(path);
        ::unlink(path);
        EXPECT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        ::lseek(fd, 0, SEEK_SET);
        return fd;
    }
    int saved_ = -1;
};

TEST_P(AsStandardInput, AFileGivesBackWhatLiesBeyondTheLine) {
    InputUnit u = use(file_holding("12\r\r\n\n 34\nrest"));
    EXPECT_TRUE(u.disk);
    EXPECT_EQ(text(read_input_line(u)), "12");
    EXPECT_EQ(::lseek(0, 0, SEEK_CUR), 5);
    EXPECT_EQ(text(read_input_line(u)), "");
    EXPECT_EQ(text(read_input_line(u)), " 34");
    EXPECT_EQ(::lseek(0, 0, SEEK_CUR), 10);
    EXPECT_EQ(text(read_input_line(u)), "rest");  // no final LF
    EXPECT_EQ(::lseek(0, 0, SEEK_CUR), 14);
    LineResult end = read_input_line(u);
    EXPECT_EQ(text(end), "E 24");
    EXPECT_EQ(end.os_code, 0u);
}

TEST_P(AsStandardInput, AFileLineLongerThanManyBlocks) {
    std::string line(3'000'000, 'x');
    InputUnit u = use(file_holding(line + "\nnext\n"));
    EXPECT_EQ(text(read_input_line(u)), line);
    EXPECT_EQ(::lseek(0, 0, SEEK_CUR), static_cast<off_t>(line.size() + 1));
    EXPECT_EQ(text(read_input_line(u)), "next");
}

TEST_P(AsStandardInput, APipeIsReadNoFurtherThanTheLine) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ASSERT_EQ(::write(p[1], "7\nafter\n", 8), 8);
    InputUnit u = use(p[0]);
    EXPECT_FALSE(u.disk);
    EXPECT_EQ(text(read_input_line(u)), "7");
    char rest[16];
    EXPECT_EQ(::read(0, rest, sizeof rest), 6);
    EXPECT_EQ(std::string(rest, 6), "after\n");
    // A writer that closes mid-line ends the line there.
    ASSERT_EQ(::write(p[1], "8", 1), 1);
    ::close(p[1]);
    EXPECT_EQ(text(read_input_line(u)), "8");
    EXPECT_EQ(text(read_input_line(u)), "E 24");
}

TEST_P(AsStandardInput, ADirectoryIsAReadError) {
    InputUnit u = use(::open("/tmp", O_RDONLY | O_DIRECTORY));
    LineResult r = read_input_line(u);
    EXPECT_EQ(text(r), "E 39");
    EXPECT_EQ(r.os_code, static_cast<std::uint32_t>(EISDIR));
}

TEST_P(AsStandardInput, ASlowWriterAndLinesLongerThanThePipe) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    const std::string long_line(200'000, '9');
    std::thread writer([&] {
        auto put = [&](const std::string& s) { EXPECT_EQ(::write(p[1], s.data(), s.size()), (ssize_t)s.size()); };
        put("12");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        put("3\n45\n" + long_line + "\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        put("6");
        ::close(p[1]);
    });
    InputUnit u = use(p[0]);
    EXPECT_EQ(text(read_input_line(u)), "123");
    EXPECT_EQ(text(read_input_line(u)), "45");
    EXPECT_EQ(text(read_input_line(u)), long_line);
    EXPECT_EQ(text(read_input_line(u)), "6");  // the writer closed mid-line
    EXPECT_EQ(text(read_input_line(u)), "E 24");
    writer.join();
}

TEST_P(AsStandardInput, ASecondReaderOfThePipeNeverMakesItMisread) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ASSERT_EQ(::write(p[1], "aa\nbb\ncc\n", 9), 9);
    ::close(p[1]);
    InputUnit u = use(p[0]);
    EXPECT_EQ(text(read_input_line(u)), "aa");
    char stolen[2];
    ASSERT_EQ(::read(0, stolen, 2), 2);  // another process takes "bb"
    // Whatever was looked at before, the lines are the bytes actually taken.
    EXPECT_EQ(text(read_input_line(u)), "");
    EXPECT_EQ(text(read_input_line(u)), "cc");
    EXPECT_EQ(text(read_input_line(u)), "E 24");
}

TEST_P(AsStandardInput, ASocketKeepsWhatFollowsTheLine) {
    int s[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, s), 0);
    ASSERT_EQ(::write(s[1], "7\nrest\n", 7), 7);
    InputUnit u = use(s[0]);
    EXPECT_EQ(text(read_input_line(u)), "7");
    char rest[16];
    EXPECT_EQ(::read(0, rest, sizeof rest), 5);
    EXPECT_EQ(std::string(rest, 5), "rest\n");
    ::close(s[1]);
}

INSTANTIATE_TEST_SUITE_P(Reads, AsStandardInput, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "LookingAhead" : "BlockAndByteReads"; });

TEST(InputUnit, OtherHandlesKeepWhatOneReadBroughtForTheNextLine) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ASSERT_EQ(::write(p[1], "a\n\x1a\n", 4), 4);
    ::close(p[1]);
    InputUnit u = make_input_unit(p[0]);  // not standard input: room reads
    EXPECT_EQ(text(read_input_line(u)), "a");
    // The writer is gone: the second line can only come from the bytes kept.
    EXPECT_EQ(text(read_input_line(u)), "\x1a");
    EXPECT_EQ(text(read_input_line(u)), "E 24");
    ::close(p[0]);
}

}  // namespace
}  // namespace wrap16::console
