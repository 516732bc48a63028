// Every failure point, injected: for each kind of call, a representative
// session is run once per call of that kind, the N-th call failing, until
// a run meets no injected failure. Each run must end in a defined way.
#include <gtest/gtest.h>

#include <cstring>

#include "crlf_lines.h"
#include "fault_kinds.h"
#include "judging.h"

namespace wrap16::fault {
namespace {

std::string system_text(unsigned long error) { return system_line(std::strerror(static_cast<int>(error))); }

// The rules of the calls the Linux program makes; the allocator's are
// both systems'.
std::optional<std::string> linux_rules(Judged& j) {
    if (j.r.rows > 0 && !j.r.names_program) return "no row names the program";
    const Fault& f = j.f;
    // The terminal refused its mode back: nothing more can be done, the
    // run ends as it would have.
    if (f.kind == "tcsetattr" && f.detail == 1) return j.same();
    if (!j.o.mode_kept) return "the terminal settings changed";
    if ((f.kind == "write" || f.kind == "poll") && f.detail == 2) return j.lost();
    if (f.kind == "write" && f.detail == 1) return j.failed(38, system_text(f.error), severe(38));
    // A read of a descriptor of the program's own that is not input (the
    // keyboard's key, the kernel's TIOCSTI switch) costs nothing but what
    // it would have told: the run ends as it would have.
    if ((f.kind == "read" && f.detail > 2) || f.kind == "lseek")
        return either(j.same(), j.read_failed(system_text(f.error)));
    if (f.kind == "read" || f.kind == "pread" || f.kind == "tee" || f.kind == "recv")
        return j.read_failed(system_text(f.error));
    if (f.kind == "strerror_r")
        j.rr.system = no_system_text(f.detail);
    if (f.kind == "backtrace") {
        // The walk cannot start: no rows, the block ends abnormally.
        j.rr.broken = true;
        j.rr.rows = 0;
    }
    return std::nullopt;
}

// The common sessions and, on Linux, answers from a socket.
Sweep& sweep() {
    static Sweep s = [] {
        std::vector<Session> sessions = common_sessions();
        sessions.push_back(
            {{"socket", "-9\n0\n", Scenario::In::Socket, Scenario::Out::File, Scenario::Key::Ahead}, {0, ""}});
        return Sweep(sessions, "wrap16", linux_rules);
    }();
    return s;
}
constexpr std::size_t file = 0, error = 2, full = 3;

TEST(Sweep, RunsWithoutAFaultEndAsDesigned) {
    sweep().check_references();
    EXPECT_EQ(parse_report(sweep().reference(full).err, "wrap16").system, system_text(ENOSPC));
}

class EveryCall : public ::testing::TestWithParam<std::size_t> {};

TEST_P(EveryCall, EndsInADefinedWay) { sweep().sweep_kind(kinds[GetParam()].name, WRAP16_FAULT_COUNTS); }

INSTANTIATE_TEST_SUITE_P(Kinds, EveryCall, ::testing::Range<std::size_t>(0, kinds.size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::string(kinds[info.param].name);
                         });

// The file session with the first of the kind's first eight calls whose
// failure ends the run with the status; else the run with the eighth failing.
Outcome first_failure_ending_with(const std::string& kind, int status) {
    Outcome o;
    for (int n = 1; n <= 8 && o.status != status; ++n)
        o = run_session(sweep().session(file).scenario, kind + ":" + std::to_string(n));
    return o;
}

// The failures that no real run could bring about before, one each.
TEST(Rows, NoMemoryForTheTokenArea) {
    // The token area is the last malloc before the first answer is
    // scanned (the look-ahead takes its own first, and does without it when
    // it gets none); the buffers grow with realloc.
    Outcome o = first_failure_ending_with("malloc", 41);
    EXPECT_EQ(o.status, 41);
    EXPECT_EQ(crlf_lines(o.err)[0], severe(41));
    EXPECT_TRUE(parse_report(o.err, "wrap16").whole_trace());
    EXPECT_EQ(o.out, sweep().reference(file).out.substr(0, o.out.size()));
    EXPECT_TRUE(o.out.ends_with(" Integer(2): "));
}

TEST(Rows, NoMemoryForAGrowingRecord) {
    // The first record of the run is the first buffer to grow.
    Outcome o = run_session(sweep().session(file).scenario, "realloc:1");
    EXPECT_EQ(o.status, 66);
    EXPECT_EQ(crlf_lines(o.err)[0], severe(66));
    EXPECT_TRUE(parse_report(o.err, "wrap16").whole_trace());
    EXPECT_EQ(o.out, "");
}

TEST(Rows, NoMemoryForTheInputWindow) {
    // The window through which every record is read is the one memory
    // reading wants, whatever the input holds: had once, at the first read.
    Outcome o = first_failure_ending_with("realloc", 98);
    EXPECT_EQ(o.status, 98);
    EXPECT_EQ(crlf_lines(o.err)[0], severe(98));
    EXPECT_TRUE(parse_report(o.err, "wrap16").whole_trace());
    EXPECT_TRUE(o.out.ends_with(" Integer(2): "));
}

TEST(Rows, NoSystemTextForTheCode) {
    Outcome o = run_session(sweep().session(full).scenario, "strerror_r:1");
    EXPECT_EQ(o.status, 38);
    std::vector<std::string> lines = crlf_lines(o.err);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], no_system_text(ENOSPC));
    EXPECT_EQ(lines[1], severe(38));
}

TEST(Rows, AStackWalkThatCannotStart) {
    Outcome o = run_session(sweep().session(error).scenario, "backtrace:1");
    EXPECT_EQ(o.status, 59);
    EXPECT_EQ(o.err, severe(59) + "\r\n\r\nStack trace terminated abnormally.\r\n");
}

}  // namespace
}  // namespace wrap16::fault
