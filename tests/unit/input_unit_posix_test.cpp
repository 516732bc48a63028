// The input unit over real descriptors: how much of standard input each
// kind of file gives up for one line.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <vector>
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
    // data from offset on, the bytes before it a hole; positioned at offset.
    int file_holding(const std::string& data, off_t offset = 0) {
        char path[] = "/tmp/wrap16-unit-XXXXXX";
        int fd = ::mkstemp(path);
        ::unlink(path);
        EXPECT_EQ(::lseek(fd, offset, SEEK_SET), offset);
        EXPECT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        ::lseek(fd, offset, SEEK_SET);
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

// Positions and sizes beyond 32 bits, which a 32-bit build sees only with
// large-file support: without it fstat fails (EOVERFLOW) and the file would
// not even be known as one.
TEST_P(AsStandardInput, AFilePositionedPast4GiB) {
    const off_t start = (off_t{4} << 30) + 3;
    InputUnit u = use(file_holding("12\n 34\nrest", start));
    EXPECT_TRUE(u.disk);
    EXPECT_EQ(text(read_input_line(u)), "12");
    EXPECT_EQ(::lseek(0, 0, SEEK_CUR), start + 3);
    EXPECT_EQ(text(read_input_line(u)), " 34");
    EXPECT_EQ(::lseek(0, 0, SEEK_CUR), start + 7);
    EXPECT_EQ(text(read_input_line(u)), "rest");
    EXPECT_EQ(text(read_input_line(u)), "E 24");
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

// Standard input over fd, read the given way.
class InWay : public ::testing::Test {
protected:
    void SetUp() override { saved_ = ::dup(0); }
    void TearDown() override {
        ::dup2(saved_, 0);
        ::close(saved_);
    }
    static InputUnit use(int fd, ReadingMode mode) {
        ::dup2(fd, 0);
        ::close(fd);
        InputUnit u = make_input_unit(0);
        if (mode != ReadingMode::LookAhead) u.ahead.reset();
        u.mode = mode;
        return u;
    }
    static int file_holding(const std::string& data) {
        char path[] = "/tmp/wrap16-unit-XXXXXX";
        int fd = ::mkstemp(path);
        ::unlink(path);
        EXPECT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        ::lseek(fd, 0, SEEK_SET);
        return fd;
    }
    // The writer gives each piece with one write, after a pause, then closes.
    static std::thread writer(int fd, std::vector<std::string> pieces, int pause_ms = 0) {
        return std::thread([fd, pieces, pause_ms] {
            for (const std::string& p : pieces) {
                std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
                EXPECT_EQ(::write(fd, p.data(), p.size()), static_cast<ssize_t>(p.size()));
            }
            ::close(fd);
        });
    }
    int saved_ = -1;
};

constexpr ReadingMode every_way[] = {ReadingMode::Room, ReadingMode::Block, ReadingMode::Byte,
                                     ReadingMode::LookAhead};
const char* way_name(ReadingMode m) {
    const char* names[] = {"room", "block", "byte", "look-ahead", "packet"};
    return names[static_cast<int>(m)];
}

// A last line without an LF is a line, whatever its length, in particular
// when it exactly fills a read: the read after it brings nothing, and that
// ends the line.
TEST_F(InWay, AnUnterminatedLastLineOfAnyLength) {
    for (std::size_t length : {255, 256, 257, 4095, 4096, 4097, 65536}) {
        const std::string last = std::string(length - 1, ' ') + "5";
        for (const std::string& first : {std::string(), std::string("7\n")}) {
            for (bool from_file : {true, false}) {
                for (ReadingMode mode : every_way) {
                    // A pipe cannot give back, and room reads end a line where a read comes short.
                    if (!from_file && (mode == ReadingMode::Block || mode == ReadingMode::Room)) continue;
                    SCOPED_TRACE(std::to_string(length) + (first.empty() ? " alone" : " after a line") +
                                 (from_file ? " from a file, " : " from a pipe, ") + way_name(mode));
                    std::thread w;
                    int fd = -1;
                    if (from_file) {
                        fd = file_holding(first + last);
                    } else {
                        int p[2];
                        ASSERT_EQ(::pipe(p), 0);
                        fd = p[0];
                        w = writer(p[1], {first + last});
                    }
                    InputUnit u = use(fd, mode);
                    if (!first.empty()) {
                        EXPECT_EQ(text(read_input_line(u)), "7");
                    }
                    EXPECT_EQ(text(read_input_line(u)), last);
                    EXPECT_EQ(text(read_input_line(u)), "E 24");
                    if (w.joinable()) w.join();
                }
            }
        }
    }
}

// Non-blocking input is read as blocking input is, and keeps its flags:
// the file description is shared with whoever made it non-blocking.
TEST_F(InWay, NonBlockingInputWaitsForLateAnswers) {
    for (bool socket : {false, true}) {
        for (ReadingMode mode : {ReadingMode::Byte, ReadingMode::LookAhead}) {
            SCOPED_TRACE(std::string(socket ? "socket, " : "pipe, ") + way_name(mode));
            int p[2];
            ASSERT_EQ(socket ? ::socketpair(AF_UNIX, SOCK_STREAM, 0, p) : ::pipe(p), 0);
            ::fcntl(p[0], F_SETFL, ::fcntl(p[0], F_GETFL) | O_NONBLOCK);
            std::thread w = writer(p[1], {"12", "3\n45\n", "6"}, 30);
            InputUnit u = use(p[0], mode);
            EXPECT_EQ(text(read_input_line(u)), "123");
            EXPECT_EQ(text(read_input_line(u)), "45");
            EXPECT_EQ(text(read_input_line(u)), "6");
            EXPECT_EQ(text(read_input_line(u)), "E 24");
            EXPECT_TRUE(::fcntl(0, F_GETFL) & O_NONBLOCK);
            w.join();
        }
    }
}

// Where a read takes a whole packet, every line of a packet is answered, and
// a line may run over several packets.
TEST_F(InWay, PacketsHoldingSeveralLinesOrPartOfOne) {
    const std::string long_line(10'000, '9');
    struct Case {
        const char* name;
        int (*open)(int[2]);
        ReadingMode mode;  // a pipe's packets are marked by its writer: only the look-ahead sees them
    } cases[] = {
        {"packet-mode pipe", [](int p[2]) { return ::pipe2(p, O_DIRECT); }, ReadingMode::LookAhead},
        {"sequenced-packet socket", [](int p[2]) { return ::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, p); },
         ReadingMode::Packet},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int p[2];
        ASSERT_EQ(c.open(p), 0);
        std::thread w = writer(p[1], {"5\n-3\n", "7\n" + long_line.substr(0, 10), long_line.substr(10) + "\n8"}, 10);
        InputUnit u = use(p[0], c.mode);
        EXPECT_EQ(make_input_unit(0).mode, c.mode);
        EXPECT_EQ(text(read_input_line(u)), "5");
        EXPECT_EQ(text(read_input_line(u)), "-3");
        EXPECT_EQ(text(read_input_line(u)), "7");
        EXPECT_EQ(text(read_input_line(u)), long_line);
        EXPECT_EQ(text(read_input_line(u)), "8");
        EXPECT_EQ(text(read_input_line(u)), "E 24");
        w.join();
    }
}

TEST_F(InWay, DatagramsHoldingSeveralLines) {
    int p[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, p), 0);
    ASSERT_EQ(::write(p[1], "5\n-3\n", 5), 5);
    ASSERT_EQ(::write(p[1], "7\n", 2), 2);
    InputUnit u = use(p[0], ReadingMode::Packet);
    EXPECT_EQ(make_input_unit(0).mode, ReadingMode::Packet);
    EXPECT_EQ(text(read_input_line(u)), "5");
    EXPECT_EQ(text(read_input_line(u)), "-3");
    EXPECT_EQ(text(read_input_line(u)), "7");
    ::close(p[1]);
}

// Without the look-ahead on a pipe, nothing is allocated for it.
TEST_F(InWay, OnlyTheLookAheadHoldsAWindow) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ::close(p[1]);
    InputUnit u = use(p[0], ReadingMode::LookAhead);
    EXPECT_NE(u.ahead, nullptr);
    EXPECT_EQ(make_input_unit(::dup(1)).ahead, nullptr);  // not standard input: room reads
}

}  // namespace
}  // namespace wrap16::console
