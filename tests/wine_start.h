// Wine's own failures to start a program, told apart from the program's
// runs. Now and then wine loses its server while it starts a program
// ("wine client error:0: recvmsg: Connection reset by peer"), or its loader
// gives up: the run ends with status 1 (or 0), no byte from the program,
// and nothing but wine's own lines on standard error. Such a run is made
// again, up to three times in all, and every retry is counted.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace wine_start {

inline constexpr int attempts = 3;

// A line that wine itself writes: its client and loader messages, and its
// debug channels ("0024:err:module:...").
inline bool is_wine_line(const std::string& line) {
    if (line.compare(0, 4, "wine") == 0) return true;
    return line.size() > 5 && line[4] == ':' && line.find_first_not_of("0123456789abcdef") == 4;
}

inline bool only_wine_lines(const std::string& err) {
    for (std::size_t at = 0; at < err.size();) {
        std::size_t end = err.find('\n', at);
        if (end == std::string::npos) end = err.size();
        std::string line = err.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && !is_wine_line(line)) return false;
        at = end + 1;
    }
    return true;
}

// out: every byte the program could have written where the test sees it.
inline bool failed_to_start(const std::string& out, const std::string& err, int status) {
    if (!out.empty() || !only_wine_lines(err)) return false;
    return status == 1 || (status == 0 && !err.empty());
}

// Says on standard error that wine is started again, and adds a line to
// the file $WRAP16_WINE_RETRY_LOG names, where the test run counts them.
inline void note_retry(const std::string& what, int attempt, const std::string& err) {
    std::fprintf(stderr, "wine did not start %s (attempt %d of %d): %s\n", what.c_str(), attempt, attempts,
                 err.empty() ? "no output" : err.substr(0, err.find('\n')).c_str());
    if (const char* log = std::getenv("WRAP16_WINE_RETRY_LOG")) {
        if (std::FILE* f = std::fopen(log, "a")) {
            std::fprintf(f, "%s\n", what.c_str());
            std::fclose(f);
        }
    }
}

}  // namespace wine_start
