// Arbitrary bytes as standard input, through the value scan: fed whole, and
// fed again in pieces whose sizes the input's own last bytes choose. Every
// outcome must be a value, no value, or a failure the scan can raise, the
// same however the bytes are cut; anything else, a crash or undefined
// behaviour is a bug.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "console/value_scan.h"

namespace {

using namespace wrap16::console;

struct Fed {
    ScanResult result;
    std::size_t used;  // bytes taken up to the one that decided
};

// sizes: each byte is the length of the next piece (1 to 256), round and round.
Fed feed(std::string_view data, std::string_view sizes) {
    static char token_area[token_area_size];
    ValueScan scan(token_area);
    std::size_t at = 0;
    for (std::size_t k = 0; at < data.size(); ++k) {
        std::size_t size = sizes.empty() ? data.size() : 1 + static_cast<unsigned char>(sizes[k % sizes.size()]);
        ValueScan::Progress p = scan.feed(data.substr(at, size));
        at += p.used;
        if (p.step != ValueScan::Step::More) return {scan.result(), at};
    }
    // The end of the input: within a record it ends the record.
    if (!data.empty() && data.back() != '\n') {
        ValueScan::Progress p = scan.feed("\n");
        if (p.step != ValueScan::Step::More) return {scan.result(), at};
    }
    return {{false, {}, scan.in_quoted_string() ? RunErrorNumber::syntax_error : RunErrorNumber::end_of_file, 0}, at};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    std::string_view all(reinterpret_cast<const char*>(bytes), size);
    // The last eight bytes, when there are more, also say how to cut the rest.
    std::string_view data = all.size() > 8 ? all.substr(0, all.size() - 8) : all;
    std::string_view sizes = all.size() > 8 ? all.substr(all.size() - 8) : std::string_view();
    Fed whole = feed(data, {});
    Fed cut = feed(data, sizes);
    const ScanResult& r = whole.result;
    if (r.ok != cut.result.ok || r.outcome != cut.result.outcome || r.error != cut.result.error) std::abort();
    if (whole.used != cut.used) std::abort();
    if (r.ok) return 0;
    if (r.error != RunErrorNumber::end_of_file && r.error != RunErrorNumber::syntax_error && r.error != RunErrorNumber::conversion_error) std::abort();
    if (r.os_code != 0) std::abort();
    return 0;
}
