// Splits text at CR LF, as reports and records end their lines; a last line
// without CR LF is marked, so a test sees it.
#pragma once

#include <string>
#include <vector>

inline std::vector<std::string> crlf_lines(const std::string& s) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < s.size();) {
        std::size_t end = s.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(s.substr(at) + "<no CR LF>");
            break;
        }
        lines.push_back(s.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}
