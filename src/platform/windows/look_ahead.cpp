#include <cstdlib>

#include "platform/windows/system.h"

namespace wrap16::platform {

struct LookAhead {
    HANDLE pipe;
    char* window;  // taken on the first look
};

namespace {

IoResult answer(OsError error) { return {false, 0, error}; }

// PeekNamedPipe never waits: with nothing waiting, the unit reads the next byte
// on its own (a read that waits, and meets the end once the writer is gone).
// Bytes said to wait but not given are left to byte reads.
IoResult look(LookAhead& a) {
    DWORD got = 0, waiting = 0;
    if (!PeekNamedPipe(a.pipe, a.window, look_ahead_window, &got, &waiting, nullptr)) {
        const DWORD e = GetLastError();
        return answer(e == ERROR_BROKEN_PIPE ? error_nothing_waiting : error_peek_unsupported);
    }
    if (got == 0 && waiting != 0) return answer(error_peek_unsupported);
    if (got == 0) return answer(error_nothing_waiting);
    return {true, got, 0};
}

// A pipe, in byte or in message mode. In message mode a peek may show no
// more than the first message, and a read stops at a message's end: the
// unit reads up to the LF it saw, and takes a record in as many reads as
// it spans messages, never past it. A socket is a pipe to GetFileType too,
// and has no pipe state.
bool is_a_pipe(HANDLE h) {
    DWORD state = 0;
    return GetFileType(h) == FILE_TYPE_PIPE &&
           GetNamedPipeHandleStateA(h, &state, nullptr, nullptr, nullptr, nullptr, 0);
}

}  // namespace

LookAhead* open_look_ahead(Handle h) {
    if (!is_a_pipe(as_handle(h))) return nullptr;
    auto* a = static_cast<LookAhead*>(std::malloc(sizeof(LookAhead)));
    if (a) *a = {as_handle(h), nullptr};
    return a;
}

void close_look_ahead(LookAhead* a) {
    if (!a) return;
    std::free(a->window);
    std::free(a);
}

View peek(LookAhead* a) {
    if (!a->window && !(a->window = static_cast<char*>(std::malloc(look_ahead_window))))
        return {answer(error_peek_unsupported), nullptr, false};
    IoResult r = look(*a);
    if (!r.ok) return {r, nullptr, false};
    return {r, a->window, false};
}

// Only a read takes a pipe's bytes.
OsError skip(LookAhead*, std::size_t) { return error_peek_unsupported; }

}  // namespace wrap16::platform
