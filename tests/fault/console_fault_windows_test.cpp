// The console calls of the key wait, each failing in turn: the Windows
// fault build runs in this test program's own console (see wincon/), its
// answers from a file, and a key is typed once the wait waits for one.
// Whatever call fails, the run ends normally: the wait ends at once, or on
// the key. How many calls a wait makes depends on when the key comes, so
// the sweep goes on until a run meets no injected failure.
#include <gtest/gtest.h>

#include <iostream>
#include <stdexcept>

#include "fault_kinds_windows.h"
#include "temp_folder_windows.h"
#include "text_file.h"
#include "wincon/console_session.h"

namespace wrap16::fault::windows {
namespace {

// In the test process's own folder: ctest runs several at once.
const std::string log_path = test_temp_windows::file("console-fault.log");

struct Faulted {
    long status;
    std::string out, err, fault;
};

// The key comes once the wait waits: typed at the prompt, it could be
// taken at the wait's first look, and no WaitForSingleObject would come to
// fail. A failure that ends the run before the wait waits needs no key (its
// end may come before the count is in place, which then cannot be put).
bool waits_for_a_key(wincon::Child& child) {
    try {
        return child.wait_for_call(child.count_calls("WaitForSingleObject"));
    } catch (const std::runtime_error&) {
        if (child.running()) throw;
        return false;
    }
}

Faulted run_with(const std::string& fault) {
    wincon::Console console;
    DeleteFileA(log_path.c_str());
    SetEnvironmentVariableA(env_fault, fault.c_str());
    SetEnvironmentVariableA(env_log, log_path.c_str());
    wincon::Child child({.input = "0\r\n"});
    if (child.wait_for_output(wincon::closing_prompt) && waits_for_a_key(child)) console.write(wincon::letter_z());
    long status = child.wait_exit();
    SetEnvironmentVariableA(env_fault, nullptr);
    return {status, child.out(), child.err(), read_text(log_path)};
}

class ConsoleCall : public testing::TestWithParam<const char*> {};

TEST_P(ConsoleCall, FailingEndsTheWaitAndTheRunNormally) {
    long n = 1;
    for (; n <= 200; ++n) {
        std::string fault = std::string(GetParam()) + ":" + std::to_string(n);
        Faulted r = run_with(fault);
        EXPECT_EQ(r.status, 0) << fault << "\n" << r.err;
        EXPECT_EQ(r.out, wincon::dialogue_of_zero) << fault;
        EXPECT_EQ(r.err, "") << fault;
        if (r.fault.empty()) break;
    }
    DeleteFileA(log_path.c_str());
    EXPECT_GT(n, 1) << "the call was never made";
    std::cout << GetParam() << ": " << n - 1 << " failure points in the console key wait\n";
}

INSTANTIATE_TEST_SUITE_P(KeyWait, ConsoleCall,
                         testing::Values("CreateFileA", "GetNumberOfConsoleInputEvents", "PeekConsoleInputA",
                                         "WaitForSingleObject"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace wrap16::fault::windows
