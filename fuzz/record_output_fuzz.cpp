// Statements built from arbitrary bytes go through write_statement and are
// checked against a plain model of records: the same bytes, CR LF where a
// record ends unless it was kept open, one write per non-empty record and
// no write over 131072 bytes. Integer fields are checked against printf.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/record_output.h"

namespace {

using namespace wrap16::console;

std::string written;
std::size_t writes = 0;

std::uint32_t capture(const char* data, std::size_t size) {
    if (size == 0 || size > max_write) std::abort();
    written.append(data, size);
    ++writes;
    return 0;
}

std::string field(std::int32_t v, int w) {
    char text[64];
    int n = std::snprintf(text, sizeof text, "%*d", w, v);
    return n > w ? std::string(static_cast<std::size_t>(w), '*') : std::string(text, static_cast<std::size_t>(n));
}

struct Reader {
    const std::uint8_t* p;
    std::size_t left;
    std::uint8_t byte() { return left ? (--left, *p++) : 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool sink_set = (set_record_sink({capture}), true);
    (void)sink_set;
    Reader in{data, size};
    std::vector<std::string> texts;
    texts.reserve(size);
    std::vector<EditItem> items;
    std::string expected, record;
    std::size_t expected_writes = 0;
    bool keep_open = false;
    auto end_record = [&] {
        if (!keep_open) record += "\r\n";
        keep_open = false;
        if (!record.empty()) ++expected_writes;
        // A record over the write limit goes in pieces, one write each.
        if (record.size() > max_write) expected_writes += (record.size() - 1) / max_write;
        expected += record;
        record.clear();
    };
    while (in.left) {
        switch (in.byte() % 4) {
            case 0: {
                std::size_t n = in.byte();
                if (n == 255) n = 200'000;  // now and then a record over the write limit
                std::string& t = texts.emplace_back();
                for (std::size_t i = 0; i < n; ++i) t += static_cast<char>(in.left ? in.byte() : 'x');
                items.push_back(Text(t));
                record += t;
                break;
            }
            case 1: {
                std::uint32_t v = 0;
                for (int i = 0; i < 4; ++i) v = v << 8 | in.byte();
                int w = 1 + in.byte() % 24;
                auto value = static_cast<std::int32_t>(v);
                items.push_back(Integer(value, w));
                record += field(value, w);
                char f[32];
                integer_field(value, w, f);
                if (std::string(f, static_cast<std::size_t>(w)) != field(value, w)) std::abort();
                break;
            }
            case 2:
                items.push_back(RecordBreak());
                end_record();
                break;
            default:
                items.push_back(KeepOpen());
                keep_open = true;
                break;
        }
    }
    end_record();
    written.clear();
    writes = 0;
    write_statement(OutputStatement(items));
    if (written != expected || writes != expected_writes) std::abort();
    return 0;
}
