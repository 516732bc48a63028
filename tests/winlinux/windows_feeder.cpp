// The Windows half of the comparison of wrap16.exe with the Linux program
// (compare_test.cpp, which starts this under wine): runs wrap16.exe on the
// inputs it is given, each through a Windows pipe as tests/winpipe/ runs it,
// and tells how each run went.
//
//   windows_feeder WRAP16_EXE < runs
//
// Each run on standard input: "WAY PIECE LENGTH\n" and LENGTH bytes of input.
// WAY: pipe (made by CreatePipe, the program looking ahead), bytes (the same
// with PeekNamedPipe failing in the program, which then reads by bytes),
// messages (a named pipe of message type read in message mode, a message a
// write), records (the same, a message a record), file. PIECE: as in
// winpipe::Feed. For each, on standard output: "STATUS OUT ERR LEFT\n", the
// lengths of the three, then standard output, standard error and what was
// left in the pipe.
#include <windows.h>

#include <cstdio>
#include <exception>
#include <sstream>
#include <string>

#include "winpipe/pipe_child.h"

namespace {

std::string all_of_standard_input() {
    std::string all;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0)
        all.append(buffer, got);
    return all;
}

void write_out(const std::string& s) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    for (std::size_t at = 0; at < s.size();) {
        DWORD wrote = 0;
        if (!WriteFile(out, s.data() + at, static_cast<DWORD>(s.size() - at), &wrote, nullptr)) return;
        at += wrote;
    }
}

winpipe::Outcome run_one(const std::string& program, const std::string& way, std::size_t piece, std::string input) {
    winpipe::Feed feed{std::move(input), piece};
    winpipe::Reading reading = winpipe::Reading::LookAhead;
    if (way == "bytes") reading = winpipe::Reading::Bytes;
    else if (way == "messages") feed.messages = true;
    else if (way == "records") feed.messages = feed.by_record = true;
    else if (way == "file") feed.from_file = true;
    else if (way != "pipe") throw std::runtime_error("no way " + way);
    return winpipe::run(program, feed, reading);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: windows_feeder WRAP16_EXE < runs\n");
        return 2;
    }
    try {
        const std::string runs = all_of_standard_input();
        for (std::size_t at = 0; at < runs.size();) {
            const std::size_t lf = runs.find('\n', at);
            if (lf == std::string::npos) throw std::runtime_error("a run without its header line");
            std::istringstream header(runs.substr(at, lf - at));
            std::string way;
            std::size_t piece = 0, length = 0;
            if (!(header >> way >> piece >> length) || lf + 1 + length > runs.size())
                throw std::runtime_error("a run's header is wrong: " + header.str());
            const winpipe::Outcome o = run_one(argv[1], way, piece, runs.substr(lf + 1, length));
            write_out(std::to_string(o.status) + " " + std::to_string(o.out.size()) + " " +
                      std::to_string(o.err.size()) + " " + std::to_string(o.leftover.size()) + "\n" + o.out + o.err +
                      o.leftover);
            at = lf + 1 + length;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "windows_feeder: %s\n", e.what());
        return 1;
    }
    return 0;
}
