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

const std::vector<Scenario>& scenarios() {
    static const std::vector<Scenario> all = {
        {"file", "5\n40000\n-1\n0\n", Scenario::In::File, Scenario::Out::File, Scenario::Key::Ahead},
        {"pipe", "7\n0\n", Scenario::In::Pipe, Scenario::Out::File, Scenario::Key::DuringWait},
        {"error", "5\nabc\n", Scenario::In::File, Scenario::Out::File, Scenario::Key::Ahead},
        {"full", "5\n0\n", Scenario::In::File, Scenario::Out::Full, Scenario::Key::Ahead},
        {"socket", "-9\n0\n", Scenario::In::Socket, Scenario::Out::File, Scenario::Key::Ahead},
    };
    return all;
}

const Expected reference_ends[] = {
    {0, ""},
    {0, ""},
    {59, "runerr: severe (59): list-directed I/O syntax error, unit -4, file CONIN$"},
    {38, "runerr: severe (38): error during write, unit -1, file CONOUT$"},
    {0, ""},
};

std::string system_line(unsigned long error) {
    return std::string("runerr: ") + std::strerror(static_cast<int>(error));
}

// Empty when the run ended as the failed call allows; else why not.
std::string judge(const Outcome& ref, const Outcome& o) {
    if (o.hung) return "hang";
    if (o.status >= 128) return "killed by signal " + std::to_string(o.status - 128);
    Report rr = parse_report(ref.err, "wrap16"), r = parse_report(o.err, "wrap16");
    if (!r.flaw.empty()) return r.flaw;
    if (r.rows > 0 && !r.names_program) return "no row names the program";
    Fault f = parse_fault(o.fault);
    if (f.kind == "tcsetattr" && f.detail == 1) {
        // The terminal refused its mode back: nothing more can be done, the
        // run ends as it would have.
        return same_end(ref, o, rr, r);
    }
    if (!o.mode_kept) return "the terminal settings changed";
    if ((f.kind == "write" || f.kind == "poll") && f.detail == 2) return lost_report_end(ref, o);
    if (f.kind == "write" && f.detail == 1) return failure_end(ref, o, r, 38, system_line(f.error), message_38);
    if (f.kind == "malloc")
        return either(same_end(ref, o, rr, r),
                      failure_end(ref, o, r, 41, "", message_41));
    // A read of a descriptor of the program's own that is not input (the
    // keyboard's key, the kernel's TIOCSTI switch) costs nothing but what
    // it would have told: the run ends as it would have.
    if (f.kind == "read" && f.detail > 2)
        return either(same_end(ref, o, rr, r),
                      failure_end(ref, o, r, 39, system_line(f.error), input_message(39, "error during read")));
    if (f.kind == "read" || f.kind == "pread" || f.kind == "tee" || f.kind == "recv")
        return failure_end(ref, o, r, 39, system_line(f.error), input_message(39, "error during read"));
    if (f.kind == "lseek")
        return either(same_end(ref, o, rr, r),
                      failure_end(ref, o, r, 39, system_line(f.error), input_message(39, "error during read")));
    if (f.kind == "realloc")
        return either(
            either(same_end(ref, o, rr, r),
                   failure_end(ref, o, r, 66, "", message_66)),
            failure_end(ref, o, r, 98, "",
                        input_message(98, "cannot allocate memory for the file buffer - out of memory")));
    if (f.kind == "strerror_r") {
        rr.system = "runerr: FormatMessage failed for sysmem message number " + std::to_string(f.detail);
        return same_end(ref, o, rr, r);
    }
    if (f.kind == "backtrace") {
        // The walk cannot start: no rows, the block ends abnormally.
        rr.broken = true;
        rr.rows = 0;
    }
    return same_end(ref, o, rr, r);
}

const Outcome& reference(std::size_t scenario) {
    static std::vector<Outcome> runs = [] {
        std::vector<Outcome> r;
        for (const Scenario& s : scenarios()) r.push_back(run_session(s, ""));
        return r;
    }();
    return runs[scenario];
}

TEST(Sweep, RunsWithoutAFaultEndAsDesigned) {
    for (std::size_t i = 0; i < scenarios().size(); ++i) {
        const Outcome& o = reference(i);
        SCOPED_TRACE(scenarios()[i].name);
        EXPECT_FALSE(o.hung);
        EXPECT_EQ(o.status, reference_ends[i].status);
        EXPECT_TRUE(o.mode_kept);
        EXPECT_EQ(o.fault, "");
        Report r = parse_report(o.err, "wrap16");
        EXPECT_EQ(r.flaw, "");
        EXPECT_TRUE(r.rows == 0 || r.names_program);
        EXPECT_EQ(r.message, reference_ends[i].message);
    }
    EXPECT_EQ(parse_report(reference(3).err, "wrap16").system, system_line(ENOSPC));
}

class EveryCall : public ::testing::TestWithParam<std::size_t> {};

TEST_P(EveryCall, EndsInADefinedWay) {
    sweep_kind(kinds[GetParam()].name, scenarios(), reference, judge, WRAP16_FAULT_COUNTS);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EveryCall, ::testing::Range<std::size_t>(0, kinds.size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::string(kinds[info.param].name);
                         });

// The failures that no real run could bring about before, one each.
TEST(Rows, NoMemoryForTheTokenArea) {
    // The token area is the last malloc before the first answer is
    // scanned (the look-ahead takes its own first, and does without it when
    // it gets none); the buffers grow with realloc.
    Outcome o;
    for (int n = 1; n <= 8 && o.status != 41; ++n) o = run_session(scenarios()[0], "malloc:" + std::to_string(n));
    EXPECT_EQ(o.status, 41);
    EXPECT_EQ(crlf_lines(o.err)[0], message_41);
    EXPECT_TRUE(parse_report(o.err, "wrap16").whole_trace());
    EXPECT_EQ(o.out, reference(0).out.substr(0, o.out.size()));
    EXPECT_TRUE(o.out.ends_with(" Integer(2): "));
}

TEST(Rows, NoMemoryForAGrowingRecord) {
    // The first record of the run is the first buffer to grow.
    Outcome o = run_session(scenarios()[0], "realloc:1");
    EXPECT_EQ(o.status, 66);
    EXPECT_EQ(crlf_lines(o.err)[0], message_66);
    EXPECT_TRUE(parse_report(o.err, "wrap16").whole_trace());
    EXPECT_EQ(o.out, "");
}

TEST(Rows, NoMemoryForTheInputWindow) {
    // The window through which every record is read is the one memory
    // reading wants, whatever the input holds: had once, at the first read.
    Outcome o;
    for (int n = 1; n <= 8 && o.status != 98; ++n) o = run_session(scenarios()[0], "realloc:" + std::to_string(n));
    EXPECT_EQ(o.status, 98);
    EXPECT_EQ(crlf_lines(o.err)[0], input_message(98, "cannot allocate memory for the file buffer - out of memory"));
    EXPECT_TRUE(parse_report(o.err, "wrap16").whole_trace());
    EXPECT_TRUE(o.out.ends_with(" Integer(2): "));
}

TEST(Rows, NoSystemTextForTheCode) {
    Outcome o = run_session(scenarios()[3], "strerror_r:1");
    EXPECT_EQ(o.status, 38);
    std::vector<std::string> lines = crlf_lines(o.err);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "runerr: FormatMessage failed for sysmem message number " + std::to_string(ENOSPC));
    EXPECT_EQ(lines[1], message_38);
}

TEST(Rows, AStackWalkThatCannotStart) {
    Outcome o = run_session(scenarios()[2], "backtrace:1");
    EXPECT_EQ(o.status, 59);
    EXPECT_EQ(o.err, std::string(reference_ends[2].message) + "\r\n\r\nStack trace terminated abnormally.\r\n");
}

}  // namespace
}  // namespace wrap16::fault
