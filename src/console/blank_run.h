// Runs of list-input blanks may be gigabytes long: they are passed over at
// the speed of the memory.
#pragma once

#include <cstddef>

namespace wrap16::console {

inline bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whole blocks are tested without a branch per byte, so the compiler can do
// many bytes at a time; the block holding the run's end goes byte by byte.
inline std::size_t blank_run(const char* bytes, std::size_t count) {
    constexpr std::size_t block = 32;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    std::size_t i = 0;
    // Most runs are short or none: whole blocks only once a first block is blank.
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
