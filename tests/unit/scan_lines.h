// Runs the value scan over a list of lines, as the tests and fuzzers see it.
#pragma once

#include <string>
#include <vector>

#include "console/value_scan.h"

namespace wrap16::console::testing {

struct Lines {
    std::vector<std::string> lines;
    std::size_t next = 1;  // lines[0] is the scan's first line
};

inline LineResult next_line(void* context) {
    auto* l = static_cast<Lines*>(context);
    if (l->next == l->lines.size()) return {false, {}, 24, 0};
    const std::string& s = l->lines[l->next++];
    return {true, s, 0, 0};
}

inline ScanResult scan(Lines& l) {
    static char token_area[token_area_size];
    if (l.lines.empty()) return {false, {}, 24, 0};
    return scan_list_integer(l.lines[0], LineSource{next_line, &l}, token_area);
}

// "V n", "U" or "E n": one outcome as text, for tables.
inline std::string describe(const ScanResult& r) {
    if (!r.ok) return "E " + std::to_string(r.error);
    if (r.outcome.kind == ReadOutcome::Kind::Unchanged) return "U";
    return "V " + std::to_string(r.outcome.value);
}

}  // namespace wrap16::console::testing
