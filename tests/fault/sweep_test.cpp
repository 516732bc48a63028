// Every failure point, injected: for each kind of call, a representative
// session is run once per call of that kind, the N-th call failing, until
// a run meets no injected failure. Each run must end in a defined way.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>

#include "crlf_lines.h"
#include "fault_kinds.h"
#include "session.h"

namespace wrap16::fault {
namespace {

const std::vector<Scenario>& scenarios() {
    static const std::vector<Scenario> all = {
        {"file", "5\n40000\n-1\n0\n", Scenario::In::File, Scenario::Out::Pipe, Scenario::Key::Ahead},
        {"pipe", "7\n0\n", Scenario::In::Pipe, Scenario::Out::Pipe, Scenario::Key::DuringWait},
        {"error", "5\nabc\n", Scenario::In::File, Scenario::Out::Pipe, Scenario::Key::Ahead},
        {"full", "5\n0\n", Scenario::In::File, Scenario::Out::Full, Scenario::Key::Ahead},
        {"socket", "-9\n0\n", Scenario::In::Socket, Scenario::Out::Pipe, Scenario::Key::Ahead},
    };
    return all;
}

// What a run without a fault gives: its exit status and first report line.
struct Expected {
    int status;
    const char* message;  // empty: standard error stays empty
};
const Expected reference_ends[] = {
    {0, ""},
    {0, ""},
    {59, "runerr: severe (59): list-directed I/O syntax error, unit -4, file CONIN$"},
    {38, "runerr: severe (38): error during write, unit -1, file CONOUT$"},
    {0, ""},
};

// A report taken apart: system-text line, message line, how the block ends.
struct Report {
    std::string system, message;
    enum class Trace { None, Rows, Broken } trace = Trace::None;
    std::string flaw;  // why this is not one well-formed report
};

Report parse_report(const std::string& err) {
    static const std::string header =
        "Image              PC        Routine            Line        Source             ";
    static const std::regex row("[^\r\n]{17}  [0-9A-F]{8,16}  Unknown               Unknown  Unknown");
    Report r;
    if (err.empty()) return r;
    std::vector<std::string> lines = crlf_lines(err);
    std::size_t i = 0;
    auto is_message = [](const std::string& l) {
        return l.rfind("runerr: severe (", 0) == 0 || l.rfind("runerr: error (", 0) == 0;
    };
    if (lines.size() > 1 && !is_message(lines[0]) && lines[0].rfind("runerr: ", 0) == 0) r.system = lines[i++];
    if (i == lines.size() || !is_message(lines[i])) {
        r.flaw = "no message line";
        return r;
    }
    r.message = lines[i++];
    if (lines.size() == i + 2 && lines[i].empty() && lines[i + 1] == "Stack trace terminated abnormally.") {
        r.trace = Report::Trace::Broken;
        return r;
    }
    if (i == lines.size() || lines[i] != header) {
        r.flaw = "no traceback header";
        return r;
    }
    r.trace = Report::Trace::Rows;
    bool names_program = false;
    for (++i; i < lines.size(); ++i) {
        if (!std::regex_match(lines[i], row)) {
            r.flaw = "not a traceback row: \"" + lines[i] + "\"";
            return r;
        }
        names_program = names_program || lines[i].rfind("wrap16 ", 0) == 0;
    }
    if (!names_program) r.flaw = "no row names the program";
    return r;
}

// Where a run may have stopped writing: between records only.
bool whole_records(const std::string& out, const std::string& full) {
    if (full.compare(0, out.size(), out) != 0) return false;
    if (out.empty()) return true;
    return out.ends_with("\r\n") || out.ends_with(" Integer(2): ");
}

struct Fault {
    std::string kind;
    long n = 0, detail = 0;
    int error = 0;
};

Fault parse_fault(const std::string& line) {
    Fault f;
    std::istringstream s(line);
    s >> f.kind >> f.n >> f.detail >> f.error;
    return f;
}

std::string message_38() { return "runerr: severe (38): error during write, unit -1, file CONOUT$"; }
std::string input_message(int n, const char* text) {
    return "runerr: severe (" + std::to_string(n) + "): " + text + ", unit -4, file CONIN$";
}
std::string system_line(int error) { return std::string("runerr: ") + std::strerror(error); }

// The same end as the run without a fault.
std::string same_end(const Outcome& ref, const Outcome& o, const Report& rr, const Report& r) {
    if (o.status != ref.status) return "exit status " + std::to_string(o.status) + ", not " + std::to_string(ref.status);
    if (o.out != ref.out) return "standard output differs from the run without a fault";
    if (r.system != rr.system || r.message != rr.message || r.trace != rr.trace)
        return "the report differs from the run without a fault";
    return "";
}

// A report of its own for the failed call.
std::string failure_end(const Outcome& ref, const Outcome& o, const Report& r, int number, const std::string& system,
                        const std::string& message) {
    if (o.status != number) return "exit status " + std::to_string(o.status) + ", not " + std::to_string(number);
    if (r.system != system) return "system-text line \"" + r.system + "\", not \"" + system + "\"";
    if (r.message != message) return "message line \"" + r.message + "\", not \"" + message + "\"";
    if (r.trace != Report::Trace::Rows) return "no traceback rows";
    if (!whole_records(o.out, ref.out)) return "standard output is not whole records of the run without a fault";
    return "";
}

// Empty when the run ended as the failed call allows; else why not.
std::string judge(const Outcome& ref, const Outcome& o) {
    if (o.hung) return "hang";
    if (o.status >= 128) return "killed by signal " + std::to_string(o.status - 128);
    Report rr = parse_report(ref.err), r = parse_report(o.err);
    if (!r.flaw.empty()) return r.flaw;
    Fault f = parse_fault(o.fault);
    if (f.kind == "tcsetattr" && f.detail == 1) {
        // The terminal refused its mode back: nothing more can be done, the
        // run ends as it would have.
        return same_end(ref, o, rr, r);
    }
    if (!o.mode_kept) return "the terminal settings changed";
    auto either = [](std::string a, std::string b) { return a.empty() || b.empty() ? std::string() : a + "; or " + b; };
    if ((f.kind == "write" || f.kind == "poll") && f.detail == 2) {
        // The report itself is lost; the run ends all the same.
        if (o.status != ref.status || !o.err.empty()) return "a lost report must leave the exit status alone";
        return o.out == ref.out ? "" : "standard output differs";
    }
    if (f.kind == "write" && f.detail == 1) return failure_end(ref, o, r, 38, system_line(f.error), message_38());
    if (f.kind == "malloc")
        return either(same_end(ref, o, rr, r),
                      failure_end(ref, o, r, 41, "", "runerr: severe (41): insufficient virtual memory"));
    if (f.kind == "read" || f.kind == "pread" || f.kind == "tee" || f.kind == "recv")
        return failure_end(ref, o, r, 39, system_line(f.error), input_message(39, "error during read"));
    if (f.kind == "lseek")
        return either(same_end(ref, o, rr, r),
                      failure_end(ref, o, r, 39, system_line(f.error), input_message(39, "error during read")));
    if (f.kind == "realloc")
        return either(
            either(same_end(ref, o, rr, r),
                   failure_end(ref, o, r, 66, "",
                               "runerr: severe (66): output statement overflows record, unit -1, file CONOUT$")),
            failure_end(ref, o, r, 98, "",
                        input_message(98, "cannot allocate memory for the file buffer - out of memory")));
    if (f.kind == "strerror_r") {
        rr.system = "runerr: FormatMessage failed for sysmem message number " + std::to_string(f.detail);
        return same_end(ref, o, rr, r);
    }
    if (f.kind == "backtrace") rr.trace = Report::Trace::Broken;
    return same_end(ref, o, rr, r);
}

std::string describe(const Outcome& o) {
    return "fault: " + o.fault + "status: " + std::to_string(o.status) + "\nstandard output:\n" + o.out +
           "\nstandard error:\n" + o.err;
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
        Report r = parse_report(o.err);
        EXPECT_EQ(r.flaw, "");
        EXPECT_EQ(r.message, reference_ends[i].message);
    }
    EXPECT_EQ(parse_report(reference(3).err).system, system_line(ENOSPC));
}

// No kind of call is made endlessly often in these short sessions.
constexpr long max_points = 400;

class EveryCall : public ::testing::TestWithParam<std::size_t> {};

TEST_P(EveryCall, EndsInADefinedWay) {
    const Kind& kind = kinds[GetParam()];
    std::string counts;
    long total = 0;
    for (std::size_t i = 0; i < scenarios().size(); ++i) {
        long n = 1;
        for (; n <= max_points; ++n) {
            std::string fault = std::string(kind.name) + ":" + std::to_string(n);
            Outcome o = run_session(scenarios()[i], fault);
            if (o.fault.empty()) {
                // Past the last call: the run is the run without a fault.
                EXPECT_EQ(judge(reference(i), o), "") << describe(o);
                break;
            }
            std::string why = judge(reference(i), o);
            EXPECT_EQ(why, "") << scenarios()[i].name << ", " << fault << "\n" << describe(o);
        }
        EXPECT_LE(n, max_points) << scenarios()[i].name;
        total += n - 1;
        counts += std::string(counts.empty() ? "" : ", ") + scenarios()[i].name + " " + std::to_string(n - 1);
    }
    std::string line = std::string(kind.name) + ": " + std::to_string(total) + " failure points (" + counts + ")";
    std::cout << line << "\n";
    std::ofstream(std::string(WRAP16_FAULT_COUNTS) + "/" + std::string(kind.name)) << line << "\n";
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
    EXPECT_EQ(crlf_lines(o.err)[0], "runerr: severe (41): insufficient virtual memory");
    EXPECT_EQ(parse_report(o.err).trace, Report::Trace::Rows);
    EXPECT_EQ(o.out, reference(0).out.substr(0, o.out.size()));
    EXPECT_TRUE(o.out.ends_with(" Integer(2): "));
}

TEST(Rows, NoMemoryForAGrowingRecord) {
    // The first record of the run is the first buffer to grow.
    Outcome o = run_session(scenarios()[0], "realloc:1");
    EXPECT_EQ(o.status, 66);
    EXPECT_EQ(crlf_lines(o.err)[0], "runerr: severe (66): output statement overflows record, unit -1, file CONOUT$");
    EXPECT_EQ(parse_report(o.err).trace, Report::Trace::Rows);
    EXPECT_EQ(o.out, "");
}

TEST(Rows, NoSystemTextForTheCode) {
    Outcome o = run_session(scenarios()[3], "strerror_r:1");
    EXPECT_EQ(o.status, 38);
    std::vector<std::string> lines = crlf_lines(o.err);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "runerr: FormatMessage failed for sysmem message number " + std::to_string(ENOSPC));
    EXPECT_EQ(lines[1], message_38());
}

TEST(Rows, AStackWalkThatCannotStart) {
    Outcome o = run_session(scenarios()[2], "backtrace:1");
    EXPECT_EQ(o.status, 59);
    EXPECT_EQ(o.err, std::string(reference_ends[2].message) + "\r\n\r\nStack trace terminated abnormally.\r\n");
}

}  // namespace
}  // namespace wrap16::fault
