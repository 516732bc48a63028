// One record of an input unit, taken as the scan takes the rest of a value's
// record: piece by piece up to and with its LF, then the end of the call.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "console/input_unit.h"

namespace wrap16::console {

struct UnitRecord {
    std::string text;  // the bytes before the LF; "E n" for failure n
    std::uint32_t code = 0;
};

inline UnitRecord read_unit_record(InputUnit& u) {
    UnitRecord r;
    for (;;) {
        Piece p = next_piece(u, Need::Record);
        if (!p.ok) return {"E " + std::to_string(number_of(p.error)), p.code};
        const void* lf = std::memchr(p.bytes.data(), '\n', p.bytes.size());
        std::size_t n = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - p.bytes.data()) : p.bytes.size();
        r.text.append(p.bytes.data(), n);
        use(u, lf ? n + 1 : n);
        if (lf) break;
    }
    if (platform::OsError e = end_call(u)) return {"E 39", e};
    return r;
}

}  // namespace wrap16::console
