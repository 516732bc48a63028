// The test process's own folder under $TMPDIR (else /tmp), made when first
// asked for and removed with all it holds when the process ends, whether
// its tests passed or not: a suite of many test processes leaves nothing.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace test_temp {

class Folder {
public:
    explicit Folder(const char* prefix) : path_(made(prefix)) {}
    // Also after a failed test: gtest returns from main. A forked child
    // that ends through exit() leaves its parent's folder alone.
    ~Folder() {
        std::error_code ignored;
        if (::getpid() == owner_) std::filesystem::remove_all(path_, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    const std::string& path() const { return path_; }

private:
    static std::string made(const char* prefix) {
        const char* base = std::getenv("TMPDIR");
        std::string t = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
        if (::mkdtemp(t.data()) == nullptr) throw std::runtime_error("mkdtemp " + t + ": " + std::strerror(errno));
        return t;
    }
    std::string path_;
    pid_t owner_ = ::getpid();
};

// prefix: the start of the folder's name, as "wrap16-e2e"; the first call's
// names the process's folder.
inline const std::string& folder(const char* prefix) {
    static const Folder f(prefix);
    return f.path();
}

}  // namespace test_temp
