// The injectors' common part: which call of which kind is to fail, the
// count of calls per kind, and numbers written without the allocator. Each
// system's injector reads the setting and writes its log in its own way.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace wrap16::fault {

// kinds: an array of entries with a `name`, as the kinds tables are.
template <const auto& kinds>
class FaultChoice {
public:
    static constexpr std::size_t count = std::size(kinds);

    static std::size_t index_of(std::string_view name) {
        for (std::size_t i = 0; i < count; ++i)
            if (kinds[i].name == name) return i;
        return count;
    }

    // setting: "kind:N", the N-th call of that kind to fail.
    void choose(const char* setting) {
        const char* colon = setting ? std::strchr(setting, ':') : nullptr;
        if (!colon) return;
        chosen_ = index_of({setting, static_cast<std::size_t>(colon - setting)});
        target_ = std::strtol(colon + 1, nullptr, 10);
    }

    // Counts a call of the kind; its number when it is the one to fail,
    // else 0.
    long count_call(std::size_t kind) {
        long n = ++calls_[kind];
        return kind == chosen_ && n == target_ ? n : 0;
    }

private:
    std::atomic<long> calls_[count] = {};
    std::size_t chosen_ = count;
    long target_ = 0;
};

// Appends v in decimal at p: no allocation, the program may be short of
// memory right now.
inline void put_number(char*& p, long long v) {
    char digits[24];
    int n = 0;
    bool negative = v < 0;
    unsigned long long m = negative ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
        digits[n++] = static_cast<char>('0' + m % 10);
        m /= 10;
    } while (m);
    if (negative) *p++ = '-';
    while (n) *p++ = digits[--n];
}

}  // namespace wrap16::fault
