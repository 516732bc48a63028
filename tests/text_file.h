// A file's bytes as a string, and a string as a file's bytes: the tests
// hand answers, reports, terminal settings and injector logs over through
// files.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

// Empty when the file is missing or empty.
inline std::string read_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// False when the file could not be written whole.
inline bool write_text(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    f.close();
    return !f.fail();
}
