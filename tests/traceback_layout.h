// The layout of the traceback block that ends a report, written once for
// the tests that build such blocks and the ones that take reports apart:
// a header, then one row per frame (the image cut or filled to 17
// characters, two blanks, the code address in at least 8 upper-case hex
// digits, then three columns no table of the program can fill), and after
// a walk that broke off, an empty line and a closing line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace traceback_layout {

inline const std::string header = "Image              PC        Routine            Line        Source             ";
// A row after its address: routine, line and source, all unknown.
inline const std::string unknown_columns = "  Unknown               Unknown  Unknown";
inline const std::string broken_walk = "Stack trace terminated abnormally.";

// The row of a frame at address in image ("" where no module holds it).
inline std::string row(const std::string& image, std::uintptr_t address) {
    char pc[2 * sizeof address + 1];
    std::snprintf(pc, sizeof pc, "%08llX", static_cast<unsigned long long>(address));
    std::string column = image.substr(0, 17);
    column.resize(19, ' ');
    return column + pc + unknown_columns;
}

// 17 characters of image, two blanks, 8 to 16 upper-case hex digits, then
// the unknown columns; no line end within.
inline bool is_row(const std::string& line) {
    if (line.size() < 19 + 8 + unknown_columns.size() || line.size() > 19 + 16 + unknown_columns.size()) return false;
    if (line.find_first_of("\r\n") != std::string::npos || line.compare(17, 2, "  ") != 0) return false;
    const std::size_t digits = line.size() - 19 - unknown_columns.size();
    for (std::size_t i = 19; i < 19 + digits; ++i)
        if (!((line[i] >= '0' && line[i] <= '9') || (line[i] >= 'A' && line[i] <= 'F'))) return false;
    return line.compare(19 + digits, std::string::npos, unknown_columns) == 0;
}

// The image column of a row shows this image.
inline bool names_image(const std::string& row, const std::string& image) {
    std::string column = image.substr(0, 17);
    column.resize(17, ' ');
    return row.compare(0, 17, column) == 0;
}

// The code address of a row (is_row true).
inline std::uintptr_t address_of(const std::string& row) {
    return static_cast<std::uintptr_t>(std::stoull(row.substr(19, row.size() - 19 - unknown_columns.size()), nullptr, 16));
}

}  // namespace traceback_layout
