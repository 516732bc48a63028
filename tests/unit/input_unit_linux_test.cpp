// The input unit over real descriptors: how much of standard input each
// kind of file gives up for one record, in each way the unit can read it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "blocked_call.h"
#include "temp_folder.h"
#include "console/input_unit.h"
#include "unit/unit_record.h"

namespace wrap16::console {
namespace {

using Record = UnitRecord;

// A record less the CRs before its LF.
Record read_record(InputUnit& u) {
    Record r = read_unit_record(u);
    while (!r.text.empty() && r.text.back() == '\r') r.text.pop_back();
    return r;
}

std::string text(const Record& r) { return r.text; }

std::string way_name(ReadingMode m) {
    switch (m) {
        case ReadingMode::Room: return "RoomReads";
        case ReadingMode::Block: return "BlockReads";
        case ReadingMode::Byte: return "ByteReads";
        case ReadingMode::LookAhead: return "LookingAhead";
        case ReadingMode::Packet: return "PacketReads";
    }
    return "Unknown";
}

// Puts a descriptor in place of standard input for one test, and reads it
// the way the parameter names. The suites below are this one fixture under
// the name of the input their tests read, each with the ways that suit it.
class StandardInput : public ::testing::TestWithParam<ReadingMode> {
protected:
    void SetUp() override { saved_ = ::dup(0); }
    void TearDown() override {
        ::dup2(saved_, 0);
        ::close(saved_);
    }
    // chosen_ is the way the unit takes for fd by itself.
    InputUnit use(int fd) {
        ::dup2(fd, 0);
        ::close(fd);
        InputUnit u = make_input_unit(0);
        chosen_ = u.mode;
        chose_a_look_ahead_ = u.ahead != nullptr;
        if (GetParam() != ReadingMode::LookAhead) u.ahead.reset();
        u.mode = GetParam();
        return u;
    }
    // data from offset on, the bytes before it a hole; positioned at offset.
    static int file_holding(const std::string& data, off_t offset = 0) {
        std::string path = test_temp::folder("wrap16-unit") + "/file-XXXXXX";
        int fd = ::mkstemp(path.data());
        ::unlink(path.c_str());
        EXPECT_EQ(::lseek(fd, offset, SEEK_SET), offset);
        EXPECT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        ::lseek(fd, offset, SEEK_SET);
        return fd;
    }
    // Gives each piece with one write, then closes fd. Late: each piece
    // only once this thread, the reader, waits for input, blocked in a
    // read or a poll of standard input.
    static std::thread writer(int fd, std::vector<std::string> pieces, bool late) {
        const auto reader = static_cast<pid_t>(::syscall(SYS_gettid));
        return std::thread([fd, pieces, late, reader] {
            const pid_t self = ::getpid();
            for (const std::string& p : pieces) {
                if (late) {
                    EXPECT_TRUE(blocked::wait_until(
                        [&] { return blocked::waits_on(self, blocked::task(self, reader), 0, POLLIN); }))
                        << "the reader does not wait for \"" << p.substr(0, 20) << "\"";
                }
                EXPECT_EQ(::write(fd, p.data(), p.size()), static_cast<ssize_t>(p.size()));
            }
            ::close(fd);
        });
    }
    int saved_ = -1;
    ReadingMode chosen_{};
    bool chose_a_look_ahead_ = false;
};

std::string param_name(const ::testing::TestParamInfo<ReadingMode>& info) { return way_name(info.param); }

// ---- a file: looked into, or read a block at a time and given back ----------
using AFile = StandardInput;
INSTANTIATE_TEST_SUITE_P(Ways, AFile, ::testing::Values(ReadingMode::LookAhead, ReadingMode::Block), param_name);

TEST_P(AFile, GivesBackWhatLiesBeyondTheLine) {
    InputUnit u = use(file_holding("12\r\r\n\n 34\nrest"));
    EXPECT_TRUE(u.disk);
    EXPECT_EQ(text(read_record(u)), "12");
    EXPECT_EQ(::lseek(0, 0, SEEK_CUR), 5);
    EXPECT_EQ(text(read_record(u)), "");
    EXPECT_EQ(text(read_record(u)), " 34");
    EXPECT_EQ(::lseek(0, 0, SEEK_CUR), 10);
    EXPECT_EQ(text(read_record(u)), "rest");  // no final LF
    EXPECT_EQ(::lseek(0, 0, SEEK_CUR), 14);
    Record end = read_record(u);
    EXPECT_EQ(text(end), "E 24");
    EXPECT_EQ(end.code, 0u);
}

// Positions and sizes beyond 32 bits, which a 32-bit build sees only with
// large-file support: without it fstat fails (EOVERFLOW) and the file would
// not even be known as one.
TEST_P(AFile, PositionedPast4GiB) {
    const off_t start = (off_t{4} << 30) + 3;
    InputUnit u = use(file_holding("12\n 34\nrest", start));
    EXPECT_TRUE(u.disk);
    EXPECT_EQ(text(read_record(u)), "12");
    EXPECT_EQ(::lseek(0, 0, SEEK_CUR), start + 3);
    EXPECT_EQ(text(read_record(u)), " 34");
    EXPECT_EQ(::lseek(0, 0, SEEK_CUR), start + 7);
    EXPECT_EQ(text(read_record(u)), "rest");
    EXPECT_EQ(text(read_record(u)), "E 24");
}

TEST_P(AFile, LineLongerThanManyBlocks) {
    std::string line(3'000'000, 'x');
    InputUnit u = use(file_holding(line + "\nnext\n"));
    EXPECT_EQ(text(read_record(u)), line);
    EXPECT_EQ(::lseek(0, 0, SEEK_CUR), static_cast<off_t>(line.size() + 1));
    EXPECT_EQ(text(read_record(u)), "next");
}

// ---- a pipe or a stream socket: looked into, or read a byte at a time -------
using AStream = StandardInput;
INSTANTIATE_TEST_SUITE_P(Ways, AStream, ::testing::Values(ReadingMode::LookAhead, ReadingMode::Byte), param_name);

TEST_P(AStream, APipeIsReadNoFurtherThanTheLine) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ASSERT_EQ(::write(p[1], "7\nafter\n", 8), 8);
    InputUnit u = use(p[0]);
    EXPECT_FALSE(u.disk);
    EXPECT_EQ(text(read_record(u)), "7");
    char rest[16];
    EXPECT_EQ(::read(0, rest, sizeof rest), 6);
    EXPECT_EQ(std::string(rest, 6), "after\n");
    // A writer that closes mid-line ends the line there.
    ASSERT_EQ(::write(p[1], "8", 1), 1);
    ::close(p[1]);
    EXPECT_EQ(text(read_record(u)), "8");
    EXPECT_EQ(text(read_record(u)), "E 24");
}

TEST_P(AStream, ASlowWriterAndLinesLongerThanThePipe) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    const std::string long_line(200'000, '9');
    std::thread w = writer(p[1], {"12", "3\n45\n" + long_line + "\n", "6"}, true);
    InputUnit u = use(p[0]);
    EXPECT_EQ(text(read_record(u)), "123");
    EXPECT_EQ(text(read_record(u)), "45");
    EXPECT_EQ(text(read_record(u)), long_line);
    EXPECT_EQ(text(read_record(u)), "6");  // the writer closed mid-line
    EXPECT_EQ(text(read_record(u)), "E 24");
    w.join();
}

TEST_P(AStream, ASecondReaderOfThePipeNeverMakesItMisread) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ASSERT_EQ(::write(p[1], "aa\nbb\ncc\n", 9), 9);
    ::close(p[1]);
    InputUnit u = use(p[0]);
    EXPECT_EQ(text(read_record(u)), "aa");
    char stolen[2];
    ASSERT_EQ(::read(0, stolen, 2), 2);  // another process takes "bb"
    // Whatever was looked at before, the lines are the bytes actually taken.
    EXPECT_EQ(text(read_record(u)), "");
    EXPECT_EQ(text(read_record(u)), "cc");
    EXPECT_EQ(text(read_record(u)), "E 24");
}

TEST_P(AStream, ASocketKeepsWhatFollowsTheLine) {
    int s[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, s), 0);
    ASSERT_EQ(::write(s[1], "7\nrest\n", 7), 7);
    InputUnit u = use(s[0]);
    EXPECT_EQ(text(read_record(u)), "7");
    char rest[16];
    EXPECT_EQ(::read(0, rest, sizeof rest), 5);
    EXPECT_EQ(std::string(rest, 5), "rest\n");
    ::close(s[1]);
}

// Non-blocking input is read as blocking input is, and keeps its flags:
// the file description is shared with whoever made it non-blocking.
TEST_P(AStream, NonBlockingInputWaitsForLateAnswers) {
    for (bool socket : {false, true}) {
        SCOPED_TRACE(socket ? "socket" : "pipe");
        int p[2];
        ASSERT_EQ(socket ? ::socketpair(AF_UNIX, SOCK_STREAM, 0, p) : ::pipe(p), 0);
        ::fcntl(p[0], F_SETFL, ::fcntl(p[0], F_GETFL) | O_NONBLOCK);
        std::thread w = writer(p[1], {"12", "3\n45\n", "6"}, true);
        InputUnit u = use(p[0]);
        EXPECT_EQ(text(read_record(u)), "123");
        EXPECT_EQ(text(read_record(u)), "45");
        EXPECT_EQ(text(read_record(u)), "6");
        EXPECT_EQ(text(read_record(u)), "E 24");
        EXPECT_TRUE(::fcntl(0, F_GETFL) & O_NONBLOCK);
        w.join();
    }
}

// Without the look-ahead on a pipe, nothing is allocated for it: the unit
// takes one by itself only for standard input, never for another handle.
TEST_P(AStream, OnlyTheLookAheadHoldsAWindow) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ::close(p[1]);
    InputUnit u = use(p[0]);
    EXPECT_EQ(chosen_, ReadingMode::LookAhead);
    EXPECT_TRUE(chose_a_look_ahead_);
    EXPECT_EQ(make_input_unit(::dup(1)).ahead, nullptr);  // not standard input: room reads
}

// ---- what one look shows, kept by the unit ----------------------------------
using OneLook = StandardInput;
INSTANTIATE_TEST_SUITE_P(Ways, OneLook, ::testing::Values(ReadingMode::LookAhead), param_name);

// A look serves the records after the one it was made for while each read
// gives what it showed; once a read gives other bytes (another reader took
// some), what was seen is dropped and the next record looks again.
TEST_P(OneLook, ServesTheRecordsItShowsUntilAReadGivesOtherBytes) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ASSERT_EQ(::write(p[1], "aa\nbb\ncc\n", 9), 9);
    InputUnit u = use(p[0]);
    EXPECT_EQ(text(read_record(u)), "aa");
    EXPECT_EQ(std::string(u.view.bytes, u.view.count), "bb\ncc\n");
    char stolen[3];
    ASSERT_EQ(::read(0, stolen, 3), 3);  // another process takes "bb\n"
    EXPECT_EQ(text(read_record(u)), "cc");
    EXPECT_EQ(u.view.count, 0u);
    ASSERT_EQ(::write(p[1], "dd\n", 3), 3);
    ::close(p[1]);
    EXPECT_EQ(text(read_record(u)), "dd");
    EXPECT_EQ(u.view.count, 0u);
    EXPECT_EQ(text(read_record(u)), "E 24");
}

// The rest of a file's record goes by unread: the position moves over it,
// and what the look showed beyond it stays in view for the next record.
TEST_P(OneLook, AFilesPositionMovesOverTheRestOfARecord) {
    const std::string record = "5" + std::string(window_size, 'x');
    InputUnit u = use(file_holding(record + "\n7\n"));
    Piece p = next_piece(u, Need::Value);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.bytes, record.substr(0, window_size));
    console::use(u, 1);
    ASSERT_TRUE(pass_over_record(u).ok);
    EXPECT_EQ(end_call(u), 0u);
    EXPECT_EQ(::lseek(0, 0, SEEK_CUR), static_cast<off_t>(record.size() + 1));
    EXPECT_EQ(std::string(u.view.bytes, u.view.count), "7\n");
    EXPECT_EQ(text(read_record(u)), "7");
    EXPECT_EQ(::lseek(0, 0, SEEK_CUR), static_cast<off_t>(record.size() + 3));
}

// ---- any input, read any way ----------------------------------------------
using AnyInput = StandardInput;
INSTANTIATE_TEST_SUITE_P(Ways, AnyInput,
                         ::testing::Values(ReadingMode::Room, ReadingMode::Block, ReadingMode::Byte,
                                           ReadingMode::LookAhead),
                         param_name);

TEST_P(AnyInput, ADirectoryIsAReadError) {
    InputUnit u = use(::open("/tmp", O_RDONLY | O_DIRECTORY));
    Record r = read_record(u);
    EXPECT_EQ(text(r), "E 39");
    EXPECT_EQ(r.code, static_cast<std::uint32_t>(EISDIR));
}

// A last line without an LF is a line, whatever its length, in particular
// when it exactly fills a read: the read after it brings nothing, and that
// ends the line.
TEST_P(AnyInput, AnUnterminatedLastLineOfAnyLength) {
    const ReadingMode mode = GetParam();
    for (std::size_t length : std::initializer_list<std::size_t>{255, 256, 257, 4095, 4096, 4097, window_size}) {
        const std::string last = std::string(length - 1, ' ') + "5";
        for (const std::string& first : {std::string(), std::string("7\n")}) {
            for (bool from_file : {true, false}) {
                // A pipe cannot give back, and room reads end a line where a read comes short.
                if (!from_file && (mode == ReadingMode::Block || mode == ReadingMode::Room)) continue;
                SCOPED_TRACE(std::to_string(length) + (first.empty() ? " alone" : " after a line") +
                             (from_file ? " from a file" : " from a pipe"));
                std::thread w;
                int fd = -1;
                if (from_file) {
                    fd = file_holding(first + last);
                } else {
                    int p[2];
                    ASSERT_EQ(::pipe(p), 0);
                    fd = p[0];
                    w = writer(p[1], {first + last}, false);
                }
                InputUnit u = use(fd);
                if (!first.empty()) {
                    EXPECT_EQ(text(read_record(u)), "7");
                }
                EXPECT_EQ(text(read_record(u)), last);
                EXPECT_EQ(text(read_record(u)), "E 24");
                if (w.joinable()) w.join();
            }
        }
    }
}

// ---- input where a read takes a whole packet --------------------------------
using Packets = StandardInput;
INSTANTIATE_TEST_SUITE_P(Ways, Packets, ::testing::Values(ReadingMode::LookAhead, ReadingMode::Packet),
                         param_name);

// Every line of a packet is answered, and a line may run over several
// packets. Each input is read the way the unit takes for it by itself: a
// pipe's packets are marked by its writer, and only the look-ahead sees them.
TEST_P(Packets, HoldingSeveralLinesOrPartOfOne) {
    const std::string long_line(10'000, '9');
    const std::vector<std::string> across = {"5\n-3\n", "7\n" + long_line.substr(0, 10), long_line.substr(10) + "\n8"};
    struct Case {
        const char* name;
        int (*open)(int[2]);
        ReadingMode mode;
        std::vector<std::string> packets, lines;
        bool ends;  // the writer's close ends the input (a datagram socket tells no end)
    } cases[] = {
        {"packet-mode pipe", [](int p[2]) { return ::pipe2(p, O_DIRECT); }, ReadingMode::LookAhead, across,
         {"5", "-3", "7", long_line, "8"}, true},
        {"sequenced-packet socket", [](int p[2]) { return ::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, p); },
         ReadingMode::Packet, across, {"5", "-3", "7", long_line, "8"}, true},
        {"datagram socket", [](int p[2]) { return ::socketpair(AF_UNIX, SOCK_DGRAM, 0, p); }, ReadingMode::Packet,
         {"5\n-3\n", "7\n"}, {"5", "-3", "7"}, false},
    };
    for (const Case& c : cases) {
        if (c.mode != GetParam()) continue;
        SCOPED_TRACE(c.name);
        int p[2];
        ASSERT_EQ(c.open(p), 0);
        // A datagram socket tells no end: its writing end stays open to the
        // last, as a writer's that may still send.
        int written = c.ends ? p[1] : ::dup(p[1]);
        std::thread w = writer(written, c.packets, true);
        InputUnit u = use(p[0]);
        EXPECT_EQ(chosen_, c.mode);
        for (const std::string& line : c.lines) EXPECT_EQ(text(read_record(u)), line);
        if (c.ends) {
            EXPECT_EQ(text(read_record(u)), "E 24");
        }
        w.join();
        if (!c.ends) ::close(p[1]);
    }
}

// ---- the look-ahead's window ------------------------------------------------

// The unit reads what a peek shows into a window of its own: no peek may
// show more than that window holds, however much waits (a pipe made larger
// than the window, a socket's buffer, a file).
TEST(LookAhead, NoPeekShowsMoreThanTheUnitsWindow) {
    const std::string waiting(4 * window_size, ' ');
    struct Input {
        const char* name;
        bool (*make)(int fds[2]);
    };
    const Input inputs[] = {
        {"pipe", [](int fds[2]) { return ::pipe(fds) == 0 && ::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20) >= 0; }},
        {"socket", [](int fds[2]) { return ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0; }},
    };
    for (const Input& in : inputs) {
        SCOPED_TRACE(in.name);
        int fds[2];
        ASSERT_TRUE(in.make(fds));
        ssize_t sent = ::send(fds[1], waiting.data(), waiting.size(), MSG_DONTWAIT);
        if (sent < 0) sent = ::write(fds[1], waiting.data(), waiting.size());
        ASSERT_GT(sent, static_cast<ssize_t>(window_size));
        platform::LookAhead* a = platform::open_look_ahead(fds[0]);
        ASSERT_NE(a, nullptr);
        platform::View v = platform::peek(a);
        EXPECT_TRUE(v.result.ok);
        EXPECT_GT(v.result.count, 0u);
        EXPECT_LE(v.result.count, window_size);
        platform::close_look_ahead(a);
        ::close(fds[0]);
        ::close(fds[1]);
    }
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(waiting.data(), 1, waiting.size(), f), waiting.size());
    std::fflush(f);
    std::rewind(f);
    platform::LookAhead* a = platform::open_look_ahead(::fileno(f));
    ASSERT_NE(a, nullptr);
    platform::View v = platform::peek(a);
    EXPECT_EQ(v.result.count, window_size);
    platform::close_look_ahead(a);
    std::fclose(f);
}

// ---- other handles: room reads ---------------------------------------------

TEST(InputUnit, OtherHandlesKeepWhatOneReadBroughtForTheNextLine) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ASSERT_EQ(::write(p[1], "a\n\x1a\n", 4), 4);
    ::close(p[1]);
    InputUnit u = make_input_unit(p[0]);  // not standard input: room reads
    EXPECT_EQ(text(read_record(u)), "a");
    // The writer is gone: the second line can only come from the bytes kept.
    EXPECT_EQ(text(read_record(u)), "\x1a");
    EXPECT_EQ(text(read_record(u)), "E 24");
    ::close(p[0]);
}

}  // namespace
}  // namespace wrap16::console
