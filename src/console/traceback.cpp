/*
 * Appends a traceback block to a report buffer: a header, then one row per code address, giving
 * the address's module file name, the address in hexadecimal and three Unknown columns.
 * append_traceback captures the calling thread's stack and passes the addresses to
 * append_traceback_rows. That function formats each row in a local array with format_row and
 * copies it in only when the whole row fits with one byte to spare. Rows stop at the first zero
 * address or at the first row that does not fit, and a walk that broke off adds a closing notice,
 * cut to the room left.
 */
#include <algorithm>
#include <cstring>
#include <string_view>

#include "console/traceback.h"
#include "platform/platform.h"

namespace wrap16::console {

namespace {

constexpr std::string_view header =
    "Image              PC        Routine            Line        Source             \r\n";
constexpr std::string_view walk_broke_off = "\r\nStack trace terminated abnormally.\r\n";
// Routine, line and source: no table in the program can tell them.
constexpr std::string_view unknown_columns = "  Unknown               Unknown  Unknown\r\n";
constexpr std::size_t module_width = 17;

std::size_t room(const ReportBuffer& r) { return r.capacity - r.size; }

bool append_whole(ReportBuffer& r, std::string_view s) {
    // The +1 keeps the last byte for the terminating NUL that capacity counts.
    if (s.size() + 1 > room(r)) return false;
    std::memcpy(r.data + r.size, s.data(), s.size());
    r.size += s.size();
    return true;
}

std::string_view base_name(std::string_view path) {
    std::size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::size_t format_address(std::uintptr_t a, char* out) {
    char digits[2 * sizeof a];
    std::size_t n = 0;
    do {
        digits[n++] = "0123456789ABCDEF"[a & 0xF];
        a >>= 4;
    } while (a != 0 || n < 8);
    for (std::size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    return n;
}

std::size_t format_row(std::uintptr_t address, char* row) {
    char path[1024];
    std::string_view module = base_name({path, platform::module_file_name(address, path, sizeof path)});
    if (module.size() > module_width) module = module.substr(0, module_width);
    std::size_t n = module.size();
    std::memcpy(row, module.data(), n);
    // A name cut to 17 bytes still gets two blanks, so the address always starts at byte 19 of the
    // row.
    std::memset(row + n, ' ', module_width + 2 - n);
    n = module_width + 2;
    n += format_address(address, row + n);
    std::memcpy(row + n, unknown_columns.data(), unknown_columns.size());
    // unknown_columns starts with the two blanks after the address.
    return n + unknown_columns.size();
}

}  // namespace

void append_traceback_rows(ReportBuffer& report, const std::uintptr_t* addresses, std::size_t count,
                           bool walk_failed) {
    // With no addresses there is neither a header nor any row; with some, a header that does not
    // fit stops every row.
    bool rows_fit = count == 0 || (room(report) > 80 && append_whole(report, header));
    for (std::size_t i = 0; rows_fit && i < count && addresses[i] != 0; ++i) {
        char row[128];
        rows_fit = append_whole(report, {row, format_row(addresses[i], row)});
    }
    if (walk_failed) {
        // The notice is cut rather than dropped, and one byte is still left for the NUL.
        std::size_t n = std::min(walk_broke_off.size(), room(report) - 1);
        std::memcpy(report.data + report.size, walk_broke_off.data(), n);
        report.size += n;
    }
}

// Only the thread that ends the run builds a report: one walk per process.
void append_traceback(ReportBuffer& report) {
    std::uintptr_t addresses[platform::max_stack_frames];
    platform::StackCapture c = platform::capture_stack(addresses, platform::max_stack_frames);
    append_traceback_rows(report, addresses, c.count, c.failed);
}

}  // namespace wrap16::console
