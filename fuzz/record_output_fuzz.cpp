// Statements built from arbitrary bytes go through write_statement and are
// checked against a plain model of records: the same bytes, CR LF where a
// record ends unless it was kept open, one write per non-empty record and
// no write over 131072 bytes. Integer fields are checked against printf.
//
// The records go to an in-memory sink that compares each write with the
// model as it comes, and every buffer lives from one input to the next:
// copies and new memory would cost more than the statement, above all for
// the records over the write limit.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "console/record_output.h"

namespace {

using namespace wrap16::console;

// The bytes the statement must write, as pieces of text held elsewhere.
std::vector<std::string_view> expected;
std::size_t piece = 0, offset = 0;  // how far the writes have come
std::size_t writes = 0;

// The write must be the next bytes of the model.
std::uint32_t compare(const char* data, std::size_t size) {
    if (size == 0 || size > max_write) std::abort();
    ++writes;
    while (size > 0) {
        if (piece == expected.size()) std::abort();
        std::string_view rest = expected[piece].substr(offset);
        std::size_t n = rest.size() < size ? rest.size() : size;
        if (std::memcmp(rest.data(), data, n) != 0) std::abort();
        data += n;
        size -= n;
        offset += n;
        if (offset == expected[piece].size()) {
            ++piece;
            offset = 0;
        }
    }
    return 0;
}

// printf's field, or w asterisks where it is wider than w; valid until the
// next call.
std::string_view field(std::int32_t v, int w) {
    static char text[64];
    int n = std::snprintf(text, sizeof text, "%*d", w, v);
    if (n > w) std::memset(text, '*', static_cast<std::size_t>(n = w));
    return {text, static_cast<std::size_t>(n)};
}

struct Reader {
    const std::uint8_t* p;
    std::size_t left;
    std::uint8_t byte() { return left ? (--left, *p++) : 0; }
    // Up to n bytes at once.
    std::string_view bytes(std::size_t n) {
        n = n < left ? n : left;
        std::string_view b(reinterpret_cast<const char*>(p), n);
        p += n;
        left -= n;
        return b;
    }
};

constexpr std::string_view crlf = "\r\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool sink_set = (set_record_sink({compare}), true);
    (void)sink_set;
    // The text of a record over the write limit, made once.
    static const std::string over_the_limit(max_write + 1, 'x');
    // The integer fields, at most 24 bytes each: reserved whole first, so
    // that views into it stay valid.
    static std::string pool;
    static std::vector<EditItem> items;
    pool.clear();
    pool.reserve(size * 24);
    items.clear();
    expected.clear();
    piece = offset = writes = 0;
    Reader in{data, size};
    std::size_t expected_writes = 0, record = 0;
    bool keep_open = false;
    auto add = [&](std::string_view s) {
        if (!s.empty()) expected.push_back(s);
        record += s.size();
    };
    auto end_record = [&] {
        if (!keep_open) add(crlf);
        keep_open = false;
        // A record over the write limit goes in pieces, one write each.
        if (record > 0) expected_writes += 1 + (record - 1) / max_write;
        record = 0;
    };
    while (in.left) {
        switch (in.byte() % 4) {
            case 0: {
                std::size_t n = in.byte();
                // Now and then a record over the write limit: 255 asks for one.
                if (n == 255) {
                    items.push_back(Text(over_the_limit));
                    add(over_the_limit);
                    break;
                }
                // The input itself holds the text, for as long as the statement.
                std::string_view t = in.bytes(n);
                items.push_back(Text(t));
                add(t);
                break;
            }
            case 1: {
                std::uint32_t v = 0;
                for (int i = 0; i < 4; ++i) v = v << 8 | in.byte();
                int w = 1 + in.byte() % 24;
                auto value = static_cast<std::int32_t>(v);
                items.push_back(Integer(value, w));
                const std::size_t start = pool.size();
                pool += field(value, w);
                std::string_view f(pool.data() + start, pool.size() - start);
                add(f);
                char made[32];
                integer_field(value, w, made);
                if (std::string_view(made, static_cast<std::size_t>(w)) != f) std::abort();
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
    write_statement(OutputStatement(items));
    if (piece != expected.size() || writes != expected_writes) std::abort();
    return 0;
}
