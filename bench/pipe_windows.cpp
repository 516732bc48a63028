// wrap16.exe reading a pipe made by CreatePipe, under wine, each figure
// beside its reference in the same run (rounds interleaved, medians):
//
//   pipe_windows WRAP16_EXE ROUNDS answers COUNT
//       COUNT answers then 0: through the pipe by looking ahead, through
//       the pipe by byte reads (PeekNamedPipe failing in the program's
//       import table), and from a file.
//   pipe_windows WRAP16_EXE ROUNDS messages COUNT
//       the same answers through a named pipe of message type read in
//       message mode, a message an answer, against the pipe of the first.
//   pipe_windows WRAP16_EXE ROUNDS versus COUNT OTHER_EXE
//       COUNT answers then 0 through the pipe by looking ahead, this
//       program against another build of it (the one before a change).
//   pipe_windows WRAP16_EXE ROUNDS blank MIB
//       a record of MIB MiB of blanks, then 5 and 0, through the pipe,
//       against this program reading the same input from the same kind of
//       pipe to its end in 64 KiB calls.
//   pipe_windows WRAP16_EXE 1 memory MIB
//       MIB MiB of blanks that go on while the writer writes, then the
//       writer stops: the program's peak memory, read while they go on.
//   pipe_windows drain
//       reads standard input to its end in 64 KiB calls (the reference).
//
// Prints one line: the case, then seconds (or bytes) per way.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pipe_child.h"

namespace {

int drain() {
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    std::vector<char> buffer(65536);
    DWORD got = 0;
    unsigned long long total = 0;
    while (ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got > 0) total += got;
    return total > 0 ? 0 : 1;
}

std::string self_path() {
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, sizeof path);
    return path;
}

// Positive, negative and out-of-range values, as the Linux answers.
std::string answers(unsigned count) {
    std::string s;
    unsigned long long x = 1;
    for (unsigned i = 0; i < count; ++i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        const unsigned r = static_cast<unsigned>(x >> 33);
        long v = r % 100 < 45 ? 1 + static_cast<long>(r % 32767)
                 : r % 100 < 90 ? -1 - static_cast<long>(r % 32768)
                                : static_cast<long>(32768 + r % 1'000'000);
        s += std::to_string(v) + "\n";
    }
    return s + "0\n";
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Way {
    const char* name;
    std::string program;
    winpipe::Feed feed;
    winpipe::Reading reading;
    std::string arguments;
};

// Rounds interleaved, the order turned round by round.
void compare(const char* what, std::vector<Way> ways, int rounds) {
    std::vector<std::vector<double>> times(ways.size());
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t k = 0; k < ways.size(); ++k) {
            const std::size_t i = r % 2 == 0 ? k : ways.size() - 1 - k;
            const winpipe::Outcome o = winpipe::run(ways[i].program, ways[i].feed, ways[i].reading, ways[i].arguments);
            if (o.status != 0) {
                std::fprintf(stderr, "%s: %s ended with %ld\n%s", what, ways[i].name, o.status, o.err.c_str());
                std::exit(1);
            }
            times[i].push_back(o.seconds);
        }
    }
    std::printf("%s", what);
    for (std::size_t i = 0; i < ways.size(); ++i) std::printf(" %s=%.4f", ways[i].name, median(times[i]));
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "drain") == 0) return drain();
    if (argc != 5 && !(argc == 6 && std::strcmp(argv[3], "versus") == 0)) {
        std::fprintf(stderr, "usage: pipe_windows WRAP16_EXE ROUNDS answers|messages|blank|memory N\n"
                             "       pipe_windows WRAP16_EXE ROUNDS versus N OTHER_EXE\n");
        return 2;
    }
    const std::string program = argv[1];
    const int rounds = std::atoi(argv[2]);
    const std::string what = argv[3];
    const unsigned long long n = std::strtoull(argv[4], nullptr, 10);
    using winpipe::Reading;
    if (what == "answers") {
        const std::string in = answers(static_cast<unsigned>(n));
        compare("answers", {{"lookahead", program, {in}, Reading::LookAhead, ""},
                            {"bytes", program, {in}, Reading::Bytes, ""},
                            {"file", program, {in, 0, 0, true}, Reading::LookAhead, ""}},
                rounds);
    } else if (what == "versus") {
        const std::string in = answers(static_cast<unsigned>(n));
        compare("versus", {{"this", program, {in}, Reading::LookAhead, ""},
                           {"other", argv[5], {in}, Reading::LookAhead, ""}},
                rounds);
    } else if (what == "messages") {
        const std::string in = answers(static_cast<unsigned>(n));
        winpipe::Feed messages{in};
        messages.messages = messages.by_record = true;
        compare("messages", {{"messages", program, messages, Reading::LookAhead, ""},
                             {"lookahead", program, {in}, Reading::LookAhead, ""}},
                rounds);
    } else if (what == "blank") {
        const std::string in = std::string(n << 20, ' ') + "\n5\n0\n";
        // The reader is this program, started as wrap16.exe is.
        compare("blank", {{"lookahead", program, {in}, Reading::LookAhead, ""},
                          {"reader64k", self_path(), {in}, Reading::LookAhead, "drain"}},
                rounds);
    } else if (what == "memory") {
        const winpipe::Outcome o = winpipe::run(program, {"5\n", 0, n << 20}, Reading::LookAhead);
        std::printf("memory status=%ld seconds=%.3f peak_working_set=%llu peak_pagefile=%llu\n", o.status, o.seconds,
                    static_cast<unsigned long long>(o.peak_working_set),
                    static_cast<unsigned long long>(o.peak_pagefile));
    }
    return 0;
}
