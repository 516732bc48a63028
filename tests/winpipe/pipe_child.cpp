#include "pipe_child.h"

#include <psapi.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "child_image.h"
#include "temp_folder_windows.h"

namespace winpipe {

std::string windows_path(const std::string& unix_path) {
    if (unix_path.size() > 1 && unix_path[1] == ':') return unix_path;
    std::string path = "Z:" + unix_path;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

namespace {

class Handle {
public:
    explicit Handle(HANDLE h = nullptr) : h_(h) {}
    ~Handle() { close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    HANDLE* put() { return &h_; }
    void close() {
        if (h_ && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
        h_ = nullptr;
    }

private:
    HANDLE h_;
};

class TempFile {
public:
    // In the process's own folder under the run's $TMPDIR, which goes whole
    // when the process ends, whatever a failed assertion skipped.
    TempFile() {
        char path[MAX_PATH];
        if (!GetTempFileNameA(test_temp_windows::folder().c_str(), "w16", 0, path))
            throw std::runtime_error("no temporary file");
        path_ = path;
    }
    ~TempFile() { DeleteFileA(path_.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    HANDLE open_for_child(DWORD access = GENERIC_WRITE, DWORD creation = CREATE_ALWAYS) const {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        return CreateFileA(path_.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                           creation, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    std::string bytes() const {
        Handle h(CreateFileA(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr));
        std::string all;
        char buffer[65536];
        DWORD got = 0;
        while (ReadFile(h.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) all.append(buffer, got);
        return all;
    }

private:
    std::string path_;
};

// PeekNamedPipe in the child fails with ERROR_NOT_SUPPORTED, as it does
// for a pipe wine has from a Unix shell: the program reads by bytes.
// mov dword [gs:0x68], 50 (the thread's last error); xor eax, eax; ret.
void fail_peeks(HANDLE process) {
    ULONG_PTR* slot = child_image::import_slot(process, "PeekNamedPipe");
    const unsigned char code[] = {0x65, 0xC7, 0x04, 0x25, 0x68, 0, 0, 0, ERROR_NOT_SUPPORTED, 0, 0, 0, 0x31, 0xC0, 0xC3};
    auto* stand_in = static_cast<char*>(
        VirtualAllocEx(process, nullptr, sizeof code, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
    const auto stand_in_address = reinterpret_cast<ULONG_PTR>(stand_in);
    DWORD was = 0;
    if (!stand_in || !WriteProcessMemory(process, stand_in, code, sizeof code, nullptr) ||
        !FlushInstructionCache(process, stand_in, sizeof code) ||
        !VirtualProtectEx(process, slot, sizeof *slot, PAGE_READWRITE, &was) ||
        !WriteProcessMemory(process, slot, &stand_in_address, sizeof stand_in_address, nullptr) ||
        !VirtualProtectEx(process, slot, sizeof *slot, was, &was))
        throw std::runtime_error("cannot put a stand-in for PeekNamedPipe in wrap16.exe");
}

// A named pipe of message type, its client end (ours and the child's)
// read in message mode: the writer's end is the server's, which only the
// feeder holds.
void open_message_pipe(Handle& reader, HANDLE& writer) {
    static LONG made = 0;
    const std::string name = "\\\\.\\pipe\\wrap16-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(InterlockedIncrement(&made));
    writer = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_OUTBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
                              PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 1 << 16, 1 << 16, 0, nullptr);
    if (writer == INVALID_HANDLE_VALUE) throw std::runtime_error("CreateNamedPipeA failed");
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    *reader.put() = CreateFileA(name.c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES, 0, &inherited, OPEN_EXISTING, 0,
                                nullptr);
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (reader.get() == INVALID_HANDLE_VALUE || !SetNamedPipeHandleState(reader.get(), &mode, nullptr, nullptr)) {
        CloseHandle(writer);
        throw std::runtime_error("cannot open the message pipe for reading in message mode");
    }
}

struct Feeder {
    const Feed* feed;
    HANDLE writer, reader, process;
    Outcome* outcome;
};

bool write_whole(HANDLE h, const char* data, std::size_t size) {
    while (size > 0) {
        DWORD wrote = 0;
        if (!WriteFile(h, data, static_cast<DWORD>(std::min<std::size_t>(size, 1 << 20)), &wrote, nullptr)) return false;
        data += wrote;
        size -= wrote;
    }
    return true;
}

DWORD waiting_in(HANDLE reader) {
    DWORD waiting = 0;
    return PeekNamedPipe(reader, nullptr, 0, nullptr, &waiting, nullptr) ? waiting : 0;
}

bool ended(HANDLE process, DWORD ms = 0) { return WaitForSingleObject(process, ms) == WAIT_OBJECT_0; }

// Until the pipe holds no more than most bytes, or the child has ended.
// No call tells when a pipe has been read: it is looked at every ms.
bool drunk_down_to(const Feeder& f, DWORD most) {
    while (waiting_in(f.reader) > most)
        if (ended(f.process, 1)) return false;
    return !ended(f.process);
}

void measure(const Feeder& f) {
    PROCESS_MEMORY_COUNTERS m{};
    m.cb = sizeof m;
    if (!ended(f.process) && GetProcessMemoryInfo(f.process, &m, sizeof m)) {
        f.outcome->peak_working_set = m.PeakWorkingSetSize;
        f.outcome->peak_pagefile = m.PagefileUsage > m.PeakPagefileUsage ? m.PagefileUsage : m.PeakPagefileUsage;
    }
}

// Where each write ends: after `piece` bytes, or after each record.
std::size_t piece_end(const Feed& feed, std::size_t at) {
    const std::string& in = feed.input;
    if (feed.by_record) {
        const std::size_t lf = in.find('\n', at);
        return lf == std::string::npos ? in.size() : lf + 1;
    }
    return feed.piece ? std::min(at + feed.piece, in.size()) : in.size();
}

DWORD WINAPI feed_pipe(void* arg) {
    const Feeder& f = *static_cast<Feeder*>(arg);
    const std::string& in = f.feed->input;
    bool reading = true;
    for (std::size_t at = 0, end = 0; at < in.size(); at = end) {
        end = piece_end(*f.feed, at);
        if (!write_whole(f.writer, in.data() + at, end - at)) break;
        if (f.feed->piece && reading) reading = drunk_down_to(f, 0);
    }
    // A write to a pipe ends once it has been read: the pipe never holds
    // more than one piece, and the child has taken all but the last.
    if (f.feed->endless_blanks && reading) {
        const std::string blanks(f.feed->piece ? f.feed->piece : 65536, ' ');
        for (unsigned long long taken = 0; taken < f.feed->endless_blanks && reading; taken += blanks.size())
            reading = write_whole(f.writer, blanks.data(), blanks.size()) && !ended(f.process);
    }
    if (f.feed->piece || f.feed->endless_blanks) measure(f);
    CloseHandle(f.writer);
    return 0;
}

}  // namespace

Outcome run(const std::string& program, const Feed& feed, Reading reading, const std::string& arguments) {
    Outcome outcome;
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    Handle reader;
    HANDLE writer = nullptr;
    if (feed.messages) open_message_pipe(reader, writer);
    else if (!CreatePipe(reader.put(), &writer, &inherited, 0)) throw std::runtime_error("CreatePipe failed");
    SetHandleInformation(writer, HANDLE_FLAG_INHERIT, 0);
    TempFile out_file, err_file, in_file;
    Handle out(out_file.open_for_child()), err(err_file.open_for_child()), in;
    if (feed.from_file) {
        Handle w(in_file.open_for_child());
        write_whole(w.get(), feed.input.data(), feed.input.size());
        w.close();
        *in.put() = in_file.open_for_child(GENERIC_READ, OPEN_EXISTING);
        CloseHandle(writer);
        writer = nullptr;
    }

    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = feed.from_file ? in.get() : reader.get();
    si.hStdOutput = out.get();
    si.hStdError = err.get();
    std::string command = "\"" + windows_path(program) + "\"" + (arguments.empty() ? "" : " " + arguments);
    PROCESS_INFORMATION pi{};
    const DWORD flags = reading == Reading::Bytes ? DEBUG_ONLY_THIS_PROCESS : 0;
    LARGE_INTEGER t0, t1, hz;
    QueryPerformanceCounter(&t0);
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &si, &pi)) {
        CloseHandle(writer);
        throw std::runtime_error("cannot start wrap16.exe");
    }
    out.close();
    err.close();
    in.close();
    CloseHandle(pi.hThread);
    Handle process(pi.hProcess);
    if (reading == Reading::Bytes)
        child_image::run_to_first_breakpoint(process.get(), end_bound_ms, [&] { fail_peeks(process.get()); });

    Feeder f{&feed, writer, reader.get(), process.get(), &outcome};
    Handle feeder(writer ? CreateThread(nullptr, 0, feed_pipe, &f, 0, nullptr) : nullptr);
    if (writer && !feeder.get()) throw std::runtime_error("cannot start the feeder");
    if (!ended(process.get(), end_bound_ms)) TerminateProcess(process.get(), 255);
    else {
        QueryPerformanceCounter(&t1);
        QueryPerformanceFrequency(&hz);
        outcome.seconds = static_cast<double>(t1.QuadPart - t0.QuadPart) / static_cast<double>(hz.QuadPart);
        DWORD code = 0;
        GetExitCodeProcess(process.get(), &code);
        outcome.status = static_cast<long>(code);
    }
    // The feeder goes on until its writer is closed: what it still writes
    // is what the child left. (A message longer than the buffer comes in
    // more than one read.)
    std::vector<char> buffer(1 << 16);
    for (DWORD got = 0; feeder.get(); outcome.leftover.append(buffer.data(), got)) {
        got = 0;
        const BOOL ok = ReadFile(reader.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr);
        if ((!ok && GetLastError() != ERROR_MORE_DATA) || got == 0) break;
    }
    if (feeder.get()) WaitForSingleObject(feeder.get(), INFINITE);
    outcome.out = out_file.bytes();
    outcome.err = err_file.bytes();
    return outcome;
}

}  // namespace winpipe
