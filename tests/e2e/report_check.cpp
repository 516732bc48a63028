/*
 * Splits the report into lines, compares its leading ones exactly, then requires the traceback
 * header and only rows after it, one of them naming the program's image.
 */
#include "report_check.h"

#include "crlf_lines.h"
#include "harness.h"
#include "traceback_layout.h"

namespace e2e {

::testing::AssertionResult is_report(const std::string& err, const std::vector<std::string>& first) {
    std::vector<std::string> lines = crlf_lines(err);
    auto fail = [&](const std::string& why) { return ::testing::AssertionFailure() << why << "\nin:\n" << err; };
    // Room for the given lines, the header and one row: one given line needs at least three.
    if (lines.size() < first.size() + 2) return fail("too few lines");
    for (std::size_t i = 0; i < first.size(); ++i)
        if (lines[i] != first[i]) return fail("line " + std::to_string(i) + " is not \"" + first[i] + "\"");
    if (lines[first.size()] != traceback_layout::header) return fail("no traceback header");
    const std::string program = under_wine() ? "wrap16.exe" : "wrap16";
    bool names_program = false;
    for (std::size_t i = first.size() + 1; i < lines.size(); ++i) {
        // Every line to the end must be a row, a trailing non-row included.
        if (!traceback_layout::is_row(lines[i])) return fail("not a row: \"" + lines[i] + "\"");
        names_program = names_program || traceback_layout::names_image(lines[i], program);
    }
    if (!names_program) return fail("no row names the program");
    return ::testing::AssertionSuccess();
}

}  // namespace e2e
