// wrap16.exe on Windows pipes against the Linux program on Linux pipes, on
// the same bytes. The Windows runs are made under wine by windows_feeder.exe
// (a pipe made by CreatePipe, read by looking ahead and by bytes; a named
// pipe in message mode, all in one message and a message a record; a file),
// the Linux ones here (a pipe, and a packet-mode pipe, a packet a record).
// Each input is written whole and closed at once, and in small pieces, each
// taken before the next is written, the writer kept open until the program
// has taken the last. Every run must give the Linux pipe's standard output,
// exit status and message line, and leave in the pipe what it leaves. The
// system-text line may differ: the systems' texts do, and on Windows a pipe
// whose writer has gone tells the end of input as a failed read, whose text
// the report shows. After a failure either may have taken the rest of the
// failed record. A packet-mode pipe takes the rest of a packet with the
// line it needs, so what it leaves is not compared.
//
//   wrap16_pipe_compare_tests --linux=WRAP16 --windows=WRAP16_EXE
//       --feeder=WINDOWS_FEEDER_EXE --wine=LAUNCHER
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

std::string linux_program, windows_program, feeder, wine;

// Small enough to cut every record of the table, values and line ends.
constexpr std::size_t piece = 3;
// Generous: a run that reaches it is a failure, never a measure.
constexpr auto end_bound = std::chrono::seconds(120);
constexpr auto feeder_bound = std::chrono::seconds(500);

struct Outcome {
    int status = -1;
    std::string out, err, left;
};

// The report's message line: its last line that begins so (a system-text
// line comes before it, the traceback after). Empty without a report.
std::string message_line(const std::string& err) {
    std::string found;
    for (std::size_t at = 0; at < err.size();) {
        std::size_t end = err.find('\n', at);
        if (end == std::string::npos) end = err.size();
        std::string line = err.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with("runerr: ")) found = line;
        at = end + 1;
    }
    return found;
}

// The lines of the report before its message line: 0 or the one
// system-text line.
std::size_t lines_before_message(const std::string& err) {
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = err.find("runerr: ", at)) != std::string::npos; at += 8) ++lines;
    return lines == 0 ? 0 : lines - 1;
}

// ---- the Linux program on a Linux pipe ------------------------------------

enum class LinuxPipe { Bytes, Packets };

struct Pipe {
    int ends[2] = {-1, -1};
    explicit Pipe(int flags) {
        if (::pipe2(ends, O_CLOEXEC | flags) != 0) throw std::runtime_error("pipe2");
    }
    ~Pipe() {
        for (int e : ends)
            if (e >= 0) ::close(e);
    }
    void close_end(int i) {
        if (ends[i] >= 0) ::close(ends[i]);
        ends[i] = -1;
    }
};

void write_all(int fd, const std::string& s) {
    for (std::size_t at = 0; at < s.size();) {
        const ssize_t n = ::write(fd, s.data() + at, s.size() - at);
        if (n <= 0) throw std::runtime_error("a write to the program's input pipe failed");
        at += static_cast<std::size_t>(n);
    }
}

// The writes of one input: whole, in pieces of `piece` bytes, or a record each.
std::vector<std::string> writes_of(const std::string& input, std::size_t size, bool by_record) {
    std::vector<std::string> writes;
    for (std::size_t at = 0, end = 0; at < input.size(); at = end) {
        const std::size_t lf = input.find('\n', at);
        end = by_record ? (lf == std::string::npos ? input.size() : lf + 1)
                        : size ? std::min(at + size, input.size()) : input.size();
        writes.push_back(input.substr(at, end - at));
    }
    return writes;
}

// `wait`: each write taken before the next, the writer open until the last
// is taken; else all written at once and the writer closed. The pipe holds
// each input whole (they are small).
Outcome run_linux(const std::string& input, LinuxPipe kind, std::size_t size, bool by_record, bool wait) {
    Pipe in(kind == LinuxPipe::Packets ? O_DIRECT : 0), out(0), err(0);
    process::Spec spec;
    spec.argv = {linux_program};
    spec.stdio[0] = in.ends[0];
    spec.stdio[1] = out.ends[1];
    spec.stdio[2] = err.ends[1];
    spec.new_session = true;  // no terminal: the key wait ends at once
    Outcome o;
    process::Child child(spec);
    out.close_end(1);
    err.close_end(1);
    child.collect(out.ends[0], o.out);
    child.collect(err.ends[0], o.err);
    for (const std::string& w : writes_of(input, size, by_record)) {
        write_all(in.ends[1], w);
        int waiting = 1;
        while (wait && !child.ended() && ::ioctl(in.ends[0], FIONREAD, &waiting) == 0 && waiting > 0) child.pump(1);
    }
    in.close_end(1);
    if (!child.wait(end_bound)) throw std::runtime_error("the Linux program did not end");
    child.drain(1000);
    char buffer[4096];
    for (ssize_t n; (n = ::read(in.ends[0], buffer, sizeof buffer)) > 0;) o.left.append(buffer, static_cast<std::size_t>(n));
    o.status = child.status();
    return o;
}

// ---- wrap16.exe on Windows pipes, under wine ------------------------------

struct WindowsWay {
    const char* way;  // as windows_feeder.cpp takes it
    std::size_t piece;
};

const WindowsWay windows_ways[] = {
    {"pipe", 0}, {"pipe", piece}, {"bytes", 0}, {"bytes", piece}, {"messages", 0}, {"records", 1}, {"file", 0},
};

std::string name_of(const WindowsWay& w) {
    return std::string("Windows ") + w.way + (w.piece ? " in pieces" : " whole");
}

// One start of the feeder under wine for all the ways of an input.
std::vector<Outcome> run_windows(const std::string& input) {
    std::string request;
    for (const WindowsWay& w : windows_ways)
        request += std::string(w.way) + " " + std::to_string(w.piece) + " " + std::to_string(input.size()) + "\n" + input;
    Pipe in(0), out(0), err(0);
    process::Spec spec;
    spec.argv = {wine, feeder, windows_program};
    spec.stdio[0] = in.ends[0];
    spec.stdio[1] = out.ends[1];
    spec.stdio[2] = err.ends[1];
    spec.new_session = true;
    std::string reply, complaint;
    process::Child child(spec);
    in.close_end(0);
    out.close_end(1);
    err.close_end(1);
    child.collect(out.ends[0], reply);
    child.collect(err.ends[0], complaint);
    child.feed(in.ends[1], request, true);
    in.ends[1] = -1;  // the child's to close
    if (!child.wait(feeder_bound)) throw std::runtime_error("windows_feeder did not end");
    child.drain(1000);
    if (child.status() != 0) throw std::runtime_error("windows_feeder ended with " + std::to_string(child.status()) + ": " + complaint);
    std::vector<Outcome> outcomes;
    for (std::size_t at = 0; at < reply.size();) {
        const std::size_t lf = reply.find('\n', at);
        Outcome o;
        std::size_t n_out = 0, n_err = 0, n_left = 0;
        if (lf == std::string::npos ||
            std::sscanf(reply.c_str() + at, "%d %zu %zu %zu", &o.status, &n_out, &n_err, &n_left) != 4 ||
            lf + 1 + n_out + n_err + n_left > reply.size())
            throw std::runtime_error("windows_feeder's reply is cut short");
        std::size_t p = lf + 1;
        o.out = reply.substr(p, n_out);
        o.err = reply.substr(p += n_out, n_err);
        o.left = reply.substr(p += n_err, n_left);
        outcomes.push_back(o);
        at = p + n_left;
    }
    if (outcomes.size() != std::size(windows_ways)) throw std::runtime_error("windows_feeder left out runs");
    return outcomes;
}

// ---- judging ---------------------------------------------------------------

// What each leaves after a failed record may differ by the rest of that
// record, which one reader took and the other did not: the longer ends with
// the shorter, and the bytes before are at most one record's rest.
bool left_alike(const std::string& a, const std::string& b, bool failed) {
    if (a == b) return true;
    if (!failed) return false;
    const std::string& longer = a.size() > b.size() ? a : b;
    const std::string& shorter = a.size() > b.size() ? b : a;
    if (!longer.ends_with(shorter)) return false;
    const std::size_t extra = longer.size() - shorter.size();
    const std::size_t lf = longer.find('\n');
    return lf == std::string::npos || lf >= extra - 1;
}

void expect_as_on_linux(const Outcome& ref, const Outcome& other, const std::string& what, bool compare_left) {
    SCOPED_TRACE(what);
    EXPECT_EQ(other.status, ref.status) << other.err;
    EXPECT_TRUE(other.out == ref.out) << "Linux:\n" << ref.out << "\n" << what << ":\n" << other.out;
    EXPECT_EQ(message_line(other.err), message_line(ref.err));
    if (compare_left) {
        EXPECT_TRUE(left_alike(other.left, ref.left, ref.status != 0))
            << "left in the pipe: Linux \"" << ref.left << "\", " << what << " \"" << other.left << "\"";
    }
}

void compare(const std::string& input, int status) {
    const Outcome ref = run_linux(input, LinuxPipe::Bytes, 0, false, false);
    if (status >= 0) {
        EXPECT_EQ(ref.status, status) << ref.err;
    }
    expect_as_on_linux(ref, run_linux(input, LinuxPipe::Bytes, piece, false, true), "Linux pipe in pieces", true);
    expect_as_on_linux(ref, run_linux(input, LinuxPipe::Packets, 0, true, true), "Linux packets, a record each", false);
    expect_as_on_linux(ref, run_linux(input, LinuxPipe::Packets, 0, false, false), "Linux packets, all in one", false);
    const std::vector<Outcome> windows = run_windows(input);
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const bool file = std::strcmp(windows_ways[i].way, "file") == 0;
        expect_as_on_linux(ref, windows[i], name_of(windows_ways[i]), !file);
        // An end of input met by a read of a Windows pipe is a failed read,
        // whose system text the report gives; the end of a file is not.
        if (ref.status == 24) {
            EXPECT_EQ(lines_before_message(windows[i].err), file ? 0u : 1u)
                << name_of(windows_ways[i]) << ":\n" << windows[i].err;
        }
    }
}

struct Case {
    const char* name;
    const char* input;
    int status;
};

// A record without its line end, the last one first; CR LF; the end of the
// input inside a value, a quoted string and a blank run; a failure with the
// rest of its record and more after it.
const Case cases[] = {
    {"OnlyAnAnswerWithoutLineEnd", "5", 24},
    {"LastZeroWithoutLineEnd", "5\n0", 0},
    {"BlanksBeforeTheLastValue", "  7\n0", 0},
    {"CRLFThenZeroWithoutLineEnd", "5\r\n0", 0},
    {"OutOfRangeThenZero", "40000\n0", 0},
    {"RepeatFormThenZero", "3*5\n0", 0},
    {"CRLFThroughout", "5\r\n-3\r\n\r\n 40000 \r\n0\r\nrest\r\n", 0},
    {"CRWithoutLF", "5\r", 24},
    {"EndInsideAValue", "5\n-12", 24},
    {"EndInsideAQuotedString", "5\n'ab", 59},
    {"EndInsideABlankRun", "5\n  \t ", 24},
    {"EndInsideTheRestOfARecord", "5 6 7", 24},
    {"RestWithoutLineEnd", "5\n0\nrest", 0},
    {"FailureMidInput", "5\n12x4 more\n0\nrest\n", 59},
    {"ConversionErrorMidInput", "5\n'12' more\n0\nrest", 64},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class WindowsAgainstLinux : public ::testing::TestWithParam<Case> {};

TEST_P(WindowsAgainstLinux, SameAnswersStatusReportAndLeftovers) { compare(GetParam().input, GetParam().status); }

INSTANTIATE_TEST_SUITE_P(Table, WindowsAgainstLinux, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Records of values, blanks, separators, repeat forms, strings and words,
// CR LF or LF, the last one often without its line end; for every other
// seed a last record of 0, which ends the dialogue where no failure came
// first.
std::string generated_input(unsigned seed) {
    std::mt19937 random(seed);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    static const char* const items[] = {"", " ", "\t", ",", "/", "3*", "2*", "'q'", "\"", "abc", "1e2", "2.5", "-", "+"};
    static const char* const ends[] = {"\n", "\r\n", " \n", "\r\r\n"};
    std::string s;
    const std::size_t records = 1 + pick(6);
    for (std::size_t r = 0; r < records; ++r) {
        s += std::string(pick(3), ' ');
        if (pick(4) > 0) s += std::to_string(static_cast<long>(pick(90'000)) - 45'000);
        else s += items[pick(std::size(items))];
        if (pick(6) == 0) s += items[pick(std::size(items))];
        if (r + 1 < records || pick(2) == 0) s += ends[pick(std::size(ends))];
    }
    // Half of them end with 0 as a record of its own, half of those without its LF.
    if (seed % 2 == 0) s += std::string(s.empty() || s.back() == '\n' ? "" : "\n") + (seed % 4 == 0 ? "0" : "0\n");
    return s;
}

constexpr unsigned first_seed = 34;
constexpr unsigned generated = 8;

class Generated : public ::testing::TestWithParam<unsigned> {};

TEST_P(Generated, SameAnswersStatusReportAndLeftovers) {
    const std::string input = generated_input(GetParam());
    SCOPED_TRACE("input: \"" + input + "\"");
    compare(input, -1);
}

INSTANTIATE_TEST_SUITE_P(Inputs, Generated, ::testing::Range(first_seed, first_seed + generated));

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.starts_with("--linux=")) linux_program = a.substr(8);
        if (a.starts_with("--windows=")) windows_program = a.substr(10);
        if (a.starts_with("--feeder=")) feeder = a.substr(9);
        if (a.starts_with("--wine=")) wine = a.substr(7);
    }
    if (linux_program.empty() || windows_program.empty() || feeder.empty() || wine.empty()) {
        // Listing the tests needs none of them.
        if (!::testing::GTEST_FLAG(list_tests)) {
            std::fprintf(stderr, "usage: %s --linux=WRAP16 --windows=WRAP16_EXE --feeder=EXE --wine=LAUNCHER\n", argv[0]);
            return 2;
        }
    }
    return RUN_ALL_TESTS();
}
