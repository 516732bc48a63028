// Runs the value scan over a list of lines, as the tests and fuzzers see it.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "console/value_scan.h"

namespace wrap16::console {

// Lines without their line ends: the scan over whole lines, for tables of cases.
struct LineResult {
    bool ok;
    std::string_view line;
    RunErrorNumber error;   // 24, 39 or 98 when !ok
    std::uint32_t os_code;  // the system's code, 0 when there is none
};

struct LineSource {
    LineResult (*next)(void* context);
    void* context;
};

// Scans one value starting at the beginning of first_line, reading further
// lines from more only while the value has not begun (or a quoted string
// runs on). The rest of the line after the value is never looked at.
inline ScanResult scan_list_integer(std::string_view first_line, LineSource more, char* token_area) {
    ValueScan scan(token_area);
    for (std::string_view line = first_line;;) {
        ValueScan::Progress p = scan.feed(line);
        if (p.step == ValueScan::Step::More) p = scan.feed("\n");
        if (p.step != ValueScan::Step::More) return scan.result();
        LineResult next = more.next(more.context);
        if (!next.ok)
            return {false, {}, scan.in_quoted_string() ? RunErrorNumber::syntax_error : next.error,
                    scan.in_quoted_string() ? 0u : next.os_code};
        line = next.line;
    }
}

}  // namespace wrap16::console

namespace wrap16::console::testing {

struct Lines {
    std::vector<std::string> lines;
    std::size_t next = 1;  // lines[0] is the scan's first line
};

inline LineResult next_line(void* context) {
    auto* l = static_cast<Lines*>(context);
    if (l->next == l->lines.size()) return {false, {}, RunErrorNumber::end_of_file, 0};
    const std::string& s = l->lines[l->next++];
    return {true, s, {}, 0};
}

inline ScanResult scan(Lines& l) {
    static char token_area[token_area_size];
    if (l.lines.empty()) return {false, {}, RunErrorNumber::end_of_file, 0};
    return scan_list_integer(l.lines[0], LineSource{next_line, &l}, token_area);
}

// The same lines as the input unit hands them on: one stream of bytes, each
// line ended by its LF, fed to the scan in pieces of random sizes, from the
// whole down to one byte. Where the stream ends, the input has ended.
// records: the records the scan took, the LF that decided included.
inline ScanResult scan_in_pieces(const std::vector<std::string>& lines, std::uint32_t seed, std::size_t& records) {
    static char token_area[token_area_size];
    std::string stream;
    for (const std::string& l : lines) stream += l + "\n";
    std::mt19937 rng(seed);
    ValueScan scan(token_area);
    records = 0;
    for (std::size_t at = 0; at < stream.size();) {
        std::size_t size = 1 + rng() % (seed % 3 == 0 ? 4 : stream.size() - at);
        std::string_view piece(stream.data() + at, std::min(size, stream.size() - at));
        ValueScan::Progress p = scan.feed(piece);
        for (std::size_t i = 0; i < p.used; ++i) records += piece[i] == '\n';
        at += p.used;
        if (p.step != ValueScan::Step::More) {
            if (!scan.record_ended() && p.step == ValueScan::Step::Done) ++records;  // the rest of it goes by
            return scan.result();
        }
    }
    return {false, {}, scan.in_quoted_string() ? RunErrorNumber::syntax_error : RunErrorNumber::end_of_file, 0};
}

// "V n", "U" or "E n": one outcome as text, for tables.
inline std::string describe(const ScanResult& r) {
    if (!r.ok) return "E " + std::to_string(number_of(r.error));
    if (r.outcome.kind == ReadOutcome::Kind::Unchanged) return "U";
    return "V " + std::to_string(r.outcome.value);
}

}  // namespace wrap16::console::testing
