// Checks a report on standard error: its exact leading lines, then a
// traceback block in the right layout.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report_lines.h"

namespace e2e {

using report_lines::event;
using report_lines::severe;

// lines: what must come first, exactly (without CR LF). Then the header
// and at least one row, every row in the row layout, one naming the program.
::testing::AssertionResult is_report(const std::string& err, const std::vector<std::string>& lines);

}  // namespace e2e
