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

// The rules of the Win32 calls the program makes; the allocator's are both
// systems'.
std::optional<std::string> windows_rules(Judged& j) {
    const Fault& f = j.f;
    const std::string system = system_line(f.text);
    // Without a module name the rows have no image: the program is not named.
    if (!j.r.names_program && !j.o.err.empty() && j.r.rows > 0 && f.kind != "VirtualQuery" &&
        f.kind != "GetModuleFileNameA")
        return "no row names the program";
    if ((f.kind == "WriteFile" || f.kind == "GetStdHandle") && f.detail == 2) return j.lost();
    if (f.kind == "WriteFile" && f.detail == 1) return j.failed(38, system, severe(38));
    // A standard handle that is not there is replaced by the console opened
    // by name; with no console that open fails with a code of its own.
    const std::string open_system = j.r.system.size() > 8 ? j.r.system : "a system-text line";
    if (f.kind == "GetStdHandle" && f.detail == 1) return j.failed(38, open_system, severe(38));
    if (f.kind == "GetStdHandle" && f.detail == 0) return either(j.same(), j.read_failed(open_system));
    // A pipe with no state, or a peek that fails, is left to byte reads,
    // which end as the look-ahead would.
    if (f.kind == "GetNamedPipeHandleStateA" || f.kind == "PeekNamedPipe") return j.same();
    if (f.kind == "ReadFile") return j.read_failed(system);
    if (f.kind == "SetFilePointer") return either(j.same(), j.read_failed(system));
    if (f.kind == "FormatMessageA")
        j.rr.system = no_system_text(f.detail);
    if (f.kind == "SymInitialize" || f.kind == "StackWalk64") {
        // The rows walked so far stay; the block ends abnormally.
        if (j.r.rows != static_cast<std::size_t>(f.kind == "StackWalk64" ? f.n - 1 : 0)) return "rows kept: wrong count";
        j.rr.broken = true;
        j.rr.rows = j.r.rows;
    }
    return std::nullopt;
}

// The sessions a run with no terminal can have: the key wait ends at once.
Sweep& sweep() {
    static Sweep s(common_sessions(), "wrap16.exe", windows_rules);
    return s;
}

TEST(WineSweep, RunsWithoutAFaultEndAsDesigned) {
    if (program.empty()) GTEST_SKIP() << "no --program=wrap16.exe";
    sweep().check_references();
}

class EveryWin32Call : public ::testing::TestWithParam<std::size_t> {};

TEST_P(EveryWin32Call, EndsInADefinedWay) {
    if (program.empty()) GTEST_SKIP() << "no --program=wrap16.exe";
    // The sessions under wine have no console: the key wait, whose keyboard
    // cannot be opened, never looks at its input (a console of the test's
    // own sweeps those calls, console_fault_windows_test.cpp). Nor can wine
    // look into a pipe from Linux: it has no pipe state, so no peek follows.
    const std::string_view name = kinds[GetParam()].name;
    const bool never_reached =
        name == "GetNumberOfConsoleInputEvents" || name == "PeekConsoleInputA" || name == "PeekNamedPipe";
    sweep().sweep_kind(name, WRAP16_FAULT_COUNTS, !never_reached);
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
