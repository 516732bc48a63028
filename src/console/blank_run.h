// The blanks of list-value input (blank, TAB, CR, LF), passed over at the
// speed of the memory: runs of them, blank records among them, may be
// gigabytes long.
#pragma once

#include <cstddef>

namespace wrap16::console {

inline bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The length of the run of blanks at the start of bytes. Whole blocks are
// tested without a branch per byte (which the compiler can do many bytes
// at a time); the block that holds the run's end is looked at byte by byte.
inline std::size_t blank_run(const char* bytes, std::size_t count) {
    constexpr std::size_t block = 32;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    std::size_t i = 0;
    // Most runs are short or none (a value's record): a whole block is
    // tested only once its first bytes have all been blanks.
    while (i < count && i < block && is_blank(b[i])) ++i;
    if (i < block) return i;
    for (; i + block <= count; i += block) {
        unsigned all = 1;
        for (std::size_t k = 0; k < block; ++k) all &= is_blank(b[i + k]);
        if (!all) break;
    }
    while (i < count && is_blank(b[i])) ++i;
    return i;
}

}  // namespace wrap16::console
