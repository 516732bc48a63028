// Every failure point of the Windows program, injected: the Windows fault
// build runs under wine once per Win32 call (and allocation) of each kind,
// the N-th call failing, until a run meets no injected failure. Each run
// must end in a defined way. System texts are the ones the system gives
// (under wine, wine's); the injector logs the text for the code it set.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>

#include "crlf_lines.h"
#include "fault_kinds_windows.h"
#include "session.h"

namespace wrap16::fault::windows {
namespace {

std::string program;  // --program=path to the fault build's wrap16.exe

// The sessions a run with no terminal can have: the key wait ends at once.
const std::vector<Scenario>& scenarios() {
    static const std::vector<Scenario> all = {
        {"file", "5\n40000\n-1\n0\n", Scenario::In::File, Scenario::Out::Pipe, Scenario::Key::Ahead},
        {"pipe", "7\n0\n", Scenario::In::Pipe, Scenario::Out::Pipe, Scenario::Key::Ahead},
        {"error", "5\nabc\n", Scenario::In::File, Scenario::Out::Pipe, Scenario::Key::Ahead},
        {"full", "5\n0\n", Scenario::In::File, Scenario::Out::Full, Scenario::Key::Ahead},
    };
    return all;
}

struct Expected {
    int status;
    const char* message;  // empty: standard error stays empty
};
const Expected reference_ends[] = {
    {0, ""},
    {0, ""},
    {59, "runerr: severe (59): list-directed I/O syntax error, unit -4, file CONIN$"},
    {38, "runerr: severe (38): error during write, unit -1, file CONOUT$"},
};

// A report taken apart: system-text line, message line, traceback rows and
// whether the walk broke off after them.
struct Report {
    std::string system, message;
    std::size_t rows = 0;
    bool broken = false;
    bool names_program = false;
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
    std::size_t end = lines.size();
    if (end >= i + 2 && lines[end - 2].empty() && lines[end - 1] == "Stack trace terminated abnormally.") {
        r.broken = true;
        end -= 2;
    }
    if (i == end) {
        if (!r.broken) r.flaw = "no traceback";
        return r;
    }
    if (lines[i] != header) {
        r.flaw = "no traceback header";
        return r;
    }
    for (++i; i < end; ++i, ++r.rows) {
        if (!std::regex_match(lines[i], row)) {
            r.flaw = "not a traceback row: \"" + lines[i] + "\"";
            return r;
        }
        r.names_program = r.names_program || lines[i].rfind("wrap16.exe ", 0) == 0;
    }
    if (r.rows == 0) r.flaw = "a traceback header without rows";
    return r;
}

bool whole_records(const std::string& out, const std::string& full) {
    if (full.compare(0, out.size(), out) != 0) return false;
    if (out.empty()) return true;
    return out.ends_with("\r\n") || out.ends_with(" Integer(2): ");
}

struct Fault {
    std::string kind;
    long n = 0, detail = 0;
    unsigned long error = 0;
    std::string text;  // the system's text for the error
};

Fault parse_fault(const std::string& line) {
    Fault f;
    std::istringstream s(line);
    s >> f.kind >> f.n >> f.detail >> f.error;
    std::getline(s >> std::ws, f.text);
    return f;
}

std::string input_message(int n, const char* text) {
    return "runerr: severe (" + std::to_string(n) + "): " + text + ", unit -4, file CONIN$";
}
const std::string message_38 = "runerr: severe (38): error during write, unit -1, file CONOUT$";

std::string same_end(const Outcome& ref, const Outcome& o, const Report& rr, const Report& r) {
    if (o.status != ref.status) return "exit status " + std::to_string(o.status) + ", not " + std::to_string(ref.status);
    if (o.out != ref.out) return "standard output differs from the run without a fault";
    if (r.system != rr.system || r.message != rr.message || r.broken != rr.broken || (r.rows == 0) != (rr.rows == 0))
        return "the report differs from the run without a fault";
    return "";
}

std::string failure_end(const Outcome& ref, const Outcome& o, const Report& r, int number, const std::string& system,
                        const std::string& message) {
    if (o.status != number) return "exit status " + std::to_string(o.status) + ", not " + std::to_string(number);
    if (r.system != system) return "system-text line \"" + r.system + "\", not \"" + system + "\"";
    if (r.message != message) return "message line \"" + r.message + "\", not \"" + message + "\"";
    if (r.rows == 0 || r.broken) return "no whole traceback";
    if (!whole_records(o.out, ref.out)) return "standard output is not whole records of the run without a fault";
    return "";
}

std::string either(const std::string& a, const std::string& b) { return a.empty() || b.empty() ? "" : a + "; or " + b; }

// Empty when the run ended as the failed call allows; else why not.
std::string judge(const Outcome& ref, const Outcome& o) {
    if (o.hung) return "hang";
    if (o.status >= 128) return "killed by signal " + std::to_string(o.status - 128);
    Report rr = parse_report(ref.err), r = parse_report(o.err);
    if (!r.flaw.empty()) return r.flaw;
    Fault f = parse_fault(o.fault);
    const std::string system = "runerr: " + f.text;
    // Without a module name the rows have no image: the program is not named.
    if (!r.names_program && !o.err.empty() && r.rows > 0 && f.kind != "VirtualQuery" &&
        f.kind != "GetModuleFileNameA")
        return "no row names the program";
    if ((f.kind == "WriteFile" || f.kind == "GetStdHandle") && f.detail == 2) {
        // The report itself is lost; the run ends all the same.
        if (o.status != ref.status || !o.err.empty()) return "a lost report must leave the exit status alone";
        return o.out == ref.out ? "" : "standard output differs";
    }
    if (f.kind == "WriteFile" && f.detail == 1) return failure_end(ref, o, r, 38, system, message_38);
    // A standard handle that is not there is replaced by the console opened
    // by name; with no console that open fails with a code of its own.
    const std::string open_system = r.system.size() > 8 ? r.system : "a system-text line";
    if (f.kind == "GetStdHandle" && f.detail == 1) return failure_end(ref, o, r, 38, open_system, message_38);
    if (f.kind == "GetStdHandle" && f.detail == 0)
        return either(same_end(ref, o, rr, r),
                      failure_end(ref, o, r, 39, open_system, input_message(39, "error during read")));
    if (f.kind == "ReadFile") return failure_end(ref, o, r, 39, system, input_message(39, "error during read"));
    if (f.kind == "SetFilePointer")
        return either(same_end(ref, o, rr, r),
                      failure_end(ref, o, r, 39, system, input_message(39, "error during read")));
    if (f.kind == "malloc")
        return either(same_end(ref, o, rr, r),
                      failure_end(ref, o, r, 41, "", "runerr: severe (41): insufficient virtual memory"));
    if (f.kind == "realloc")
        return either(
            either(same_end(ref, o, rr, r),
                   failure_end(ref, o, r, 66, "",
                               "runerr: severe (66): output statement overflows record, unit -1, file CONOUT$")),
            failure_end(ref, o, r, 98, "",
                        input_message(98, "cannot allocate memory for the file buffer - out of memory")));
    if (f.kind == "FormatMessageA")
        rr.system = "runerr: FormatMessage failed for sysmem message number " + std::to_string(f.detail);
    if (f.kind == "SymInitialize" || f.kind == "StackWalk64") {
        // The rows walked so far stay; the block ends abnormally.
        if (r.rows != static_cast<std::size_t>(f.kind == "StackWalk64" ? f.n - 1 : 0)) return "rows kept: wrong count";
        rr.broken = true;
        rr.rows = r.rows;
    }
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

TEST(WineSweep, RunsWithoutAFaultEndAsDesigned) {
    if (program.empty()) GTEST_SKIP() << "no --program=wrap16.exe";
    for (std::size_t i = 0; i < scenarios().size(); ++i) {
        const Outcome& o = reference(i);
        SCOPED_TRACE(scenarios()[i].name);
        EXPECT_FALSE(o.hung);
        EXPECT_EQ(o.status, reference_ends[i].status);
        EXPECT_EQ(o.fault, "");
        Report r = parse_report(o.err);
        EXPECT_EQ(r.flaw, "");
        EXPECT_EQ(r.message, reference_ends[i].message);
    }
}

constexpr long max_points = 400;

class EveryWin32Call : public ::testing::TestWithParam<std::size_t> {};

TEST_P(EveryWin32Call, EndsInADefinedWay) {
    if (program.empty()) GTEST_SKIP() << "no --program=wrap16.exe";
    const Kind& kind = kinds[GetParam()];
    std::string counts;
    long total = 0;
    for (std::size_t i = 0; i < scenarios().size(); ++i) {
        long n = 1;
        for (; n <= max_points; ++n) {
            std::string fault = std::string(kind.name) + ":" + std::to_string(n);
            Outcome o = run_session(scenarios()[i], fault);
            if (o.fault.empty()) {
                EXPECT_EQ(judge(reference(i), o), "") << describe(o);
                break;
            }
            EXPECT_EQ(judge(reference(i), o), "") << scenarios()[i].name << ", " << fault << "\n" << describe(o);
        }
        EXPECT_LE(n, max_points) << scenarios()[i].name;
        total += n - 1;
        counts += std::string(counts.empty() ? "" : ", ") + scenarios()[i].name + " " + std::to_string(n - 1);
    }
    std::string line = std::string(kind.name) + ": " + std::to_string(total) + " failure points (" + counts + ")";
    std::cout << line << "\n";
    std::ofstream(std::string(WRAP16_FAULT_COUNTS) + "/" + std::string(kind.name)) << line << "\n";
}

INSTANTIATE_TEST_SUITE_P(Kinds, EveryWin32Call, ::testing::Range<std::size_t>(0, kinds.size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::string(kinds[info.param].name);
                         });

}  // namespace
}  // namespace wrap16::fault::windows

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--program=", 0) == 0) wrap16::fault::windows::program = a.substr(10);
    }
    if (!wrap16::fault::windows::program.empty())
        wrap16::fault::use_program({"wine", wrap16::fault::windows::program});
    return RUN_ALL_TESTS();
}
