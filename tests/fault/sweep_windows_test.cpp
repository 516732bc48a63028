// Every failure point of the Windows program, injected: the Windows fault
// build runs under wine once per Win32 call (and allocation) of each kind,
// the N-th call failing, until a run meets no injected failure. Each run
// must end in a defined way. System texts are the ones the system gives
// (under wine, wine's); the injector logs the text for the code it set.
#include <gtest/gtest.h>

#include "fault_kinds_windows.h"
#include "judging.h"

namespace wrap16::fault::windows {
namespace {

std::string program;  // --program=path to the fault build's wrap16.exe

// The sessions a run with no terminal can have: the key wait ends at once.
const std::vector<Scenario>& scenarios() {
    static const std::vector<Scenario> all = {
        {"file", "5\n40000\n-1\n0\n", Scenario::In::File, Scenario::Out::File, Scenario::Key::Ahead},
        {"pipe", "7\n0\n", Scenario::In::Pipe, Scenario::Out::File, Scenario::Key::Ahead},
        {"error", "5\nabc\n", Scenario::In::File, Scenario::Out::File, Scenario::Key::Ahead},
        {"full", "5\n0\n", Scenario::In::File, Scenario::Out::Full, Scenario::Key::Ahead},
    };
    return all;
}

const Expected reference_ends[] = {
    {0, ""},
    {0, ""},
    {59, "runerr: severe (59): list-directed I/O syntax error, unit -4, file CONIN$"},
    {38, "runerr: severe (38): error during write, unit -1, file CONOUT$"},
};

// Empty when the run ended as the failed call allows; else why not.
std::string judge(const Outcome& ref, const Outcome& o) {
    if (o.hung) return "hang";
    if (o.status >= 128) return "killed by signal " + std::to_string(o.status - 128);
    Report rr = parse_report(ref.err, "wrap16.exe"), r = parse_report(o.err, "wrap16.exe");
    if (!r.flaw.empty()) return r.flaw;
    Fault f = parse_fault(o.fault);
    const std::string system = "runerr: " + f.text;
    // Without a module name the rows have no image: the program is not named.
    if (!r.names_program && !o.err.empty() && r.rows > 0 && f.kind != "VirtualQuery" &&
        f.kind != "GetModuleFileNameA")
        return "no row names the program";
    if ((f.kind == "WriteFile" || f.kind == "GetStdHandle") && f.detail == 2) return lost_report_end(ref, o);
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
                      failure_end(ref, o, r, 41, "", message_41));
    if (f.kind == "realloc")
        return either(
            either(same_end(ref, o, rr, r),
                   failure_end(ref, o, r, 66, "", message_66)),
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
        Report r = parse_report(o.err, "wrap16.exe");
        EXPECT_EQ(r.flaw, "");
        EXPECT_EQ(r.message, reference_ends[i].message);
    }
}

class EveryWin32Call : public ::testing::TestWithParam<std::size_t> {};

TEST_P(EveryWin32Call, EndsInADefinedWay) {
    if (program.empty()) GTEST_SKIP() << "no --program=wrap16.exe";
    // The sessions under wine have no console: the key wait's calls are
    // swept by the console tests' own sweep (console_fault_windows_test.cpp).
    const std::string_view name = kinds[GetParam()].name;
    const bool console_only = name == "GetNumberOfConsoleInputEvents" || name == "PeekConsoleInputA";
    sweep_kind(name, scenarios(), reference, judge, WRAP16_FAULT_COUNTS, console_only);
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
