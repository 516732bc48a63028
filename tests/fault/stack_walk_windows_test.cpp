// A stack walk that breaks off, on Windows. The link routes the program's
// calls of StackWalk64 through a stand-in (GNU ld --wrap on the import's
// pointer) that gives a set number of frames and then fails, as a walk
// fails that meets a frame it cannot unwind.
#include <gtest/gtest.h>

#include <windows.h>

#include <dbghelp.h>

#include <string>
#include <vector>

#include "console/traceback.h"
#include "crlf_lines.h"
#include "traceback_layout.h"

extern "C" decltype(&StackWalk64) __real___imp_StackWalk64;

namespace {

int frames_before_failure = 0;

BOOL WINAPI walk_that_breaks(DWORD machine, HANDLE process, HANDLE thread, LPSTACKFRAME64 frame, PVOID context,
                             PREAD_PROCESS_MEMORY_ROUTINE64 read_memory,
                             PFUNCTION_TABLE_ACCESS_ROUTINE64 function_table,
                             PGET_MODULE_BASE_ROUTINE64 module_base, PTRANSLATE_ADDRESS_ROUTINE64 translate) {
    if (frames_before_failure-- <= 0) {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    return __real___imp_StackWalk64(machine, process, thread, frame, context, read_memory, function_table,
                                    module_base, translate);
}

}  // namespace

extern "C" {
decltype(&StackWalk64) __wrap___imp_StackWalk64 = walk_that_breaks;
}

namespace {

struct Case {
    int frames;                       // frames the walk gives before it fails
    std::vector<std::string> block;   // "row" stands for any frame's row
};

// No header without a first frame; the rows written stay, then an empty
// line and the closing line.
const Case cases[] = {
    {0, {"", traceback_layout::broken_walk}},
    {2, {traceback_layout::header, "row", "row", "", traceback_layout::broken_walk}},
};

TEST(Traceback, ABrokenWalkEndsTheBlockAbnormally) {
    for (const Case& c : cases) {
        frames_before_failure = c.frames;
        std::vector<char> space(wrap16::console::report_capacity);
        wrap16::console::ReportBuffer report{space.data(), 0, space.size()};
        wrap16::console::append_traceback(report);
        std::vector<std::string> lines = crlf_lines(std::string(report.data, report.size));
        ASSERT_EQ(lines.size(), c.block.size()) << c.frames << " frames";
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (c.block[i] == "row")
                EXPECT_TRUE(traceback_layout::is_row(lines[i])) << lines[i];
            else
                EXPECT_EQ(lines[i], c.block[i]);
        }
    }
}

}  // namespace
