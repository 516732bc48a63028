// Reports, instead of throwing, when memory runs out: each caller turns that
// into a run-time error of its own.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace wrap16::console {

struct ByteBuffer {
    char* data = nullptr;
    std::size_t size = 0;
    std::size_t capacity = 0;

    ByteBuffer() = default;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    // What is moved from is left empty, as if new.
    ByteBuffer(ByteBuffer&& o) noexcept : data(o.data), size(o.size), capacity(o.capacity) {
        o.data = nullptr;
        o.size = o.capacity = 0;
    }
    ~ByteBuffer() { std::free(data); }

    // realloc lets a large buffer move by remapping pages, not copying them.
    bool reserve(std::size_t n) {
        if (n <= capacity) return true;
        std::size_t c = capacity ? capacity : 256;
        while (c < n) c *= 2;
        void* p = std::realloc(data, c);
        if (!p) return false;
        data = static_cast<char*>(p);
        capacity = c;
        return true;
    }
    bool append(const char* bytes, std::size_t n) {
        if (!reserve(size + n)) return false;
        if (n) std::memcpy(data + size, bytes, n);
        size += n;
        return true;
    }
};

}  // namespace wrap16::console
