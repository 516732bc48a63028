// Arbitrary bytes, split into lines as standard input would be, through the
// value scan. Every outcome must be a value, no value, or a failure the
// scan can raise; anything else, a crash or undefined behaviour is a bug.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "console/value_scan.h"

namespace {

using namespace wrap16::console;

struct Lines {
    std::vector<std::string_view> lines;
    std::size_t next = 1;
};

LineResult next_line(void* context) {
    auto* l = static_cast<Lines*>(context);
    if (l->next >= l->lines.size()) return {false, {}, 24, 0};
    return {true, l->lines[l->next++], 0, 0};
}

// As the input unit makes them: split at LF, CRs at the end dropped.
std::vector<std::string_view> split(std::string_view data) {
    std::vector<std::string_view> lines;
    while (!data.empty()) {
        std::size_t lf = data.find('\n');
        std::string_view line = data.substr(0, lf);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos) break;
        data.remove_prefix(lf + 1);
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Lines l{split({reinterpret_cast<const char*>(data), size})};
    static char token_area[token_area_size];
    ScanResult r = l.lines.empty() ? ScanResult{false, {}, 24, 0}
                                   : scan_list_integer(l.lines[0], LineSource{next_line, &l}, token_area);
    if (r.ok) return 0;
    if (r.error != 24 && r.error != 59 && r.error != 64) std::abort();
    if (r.os_code != 0) std::abort();
    return 0;
}
