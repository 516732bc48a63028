#include "platform/windows/system.h"

namespace wrap16::platform {

OpenResult standard_input() {
    HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
    if (h != INVALID_HANDLE_VALUE) return {as_platform(h), 0};
    h = CreateFileA("CONIN$", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {invalid_handle, GetLastError()};
    return {as_platform(h), 0};
}

bool is_standard_input(Handle h) { return as_handle(h) == GetStdHandle(STD_INPUT_HANDLE); }

FileKind file_kind(Handle h) {
    switch (GetFileType(as_handle(h))) {
        case FILE_TYPE_CHAR: return FileKind::Character;
        case FILE_TYPE_DISK: return FileKind::Disk;
        default: return FileKind::Other;
    }
}

// The last error is cleared first and read whatever the outcome: a console
// read that an event cut short succeeds, and only the last error tells.
// A read of part of a message (a pipe read in message mode) fails with
// ERROR_MORE_DATA, but has brought its bytes, and the rest of the message
// waits for the next read: no failure.
IoResult read(Handle h, char* buffer, std::size_t size) {
    DWORD got = 0;
    const auto ask = static_cast<DWORD>(std::min<std::size_t>(size, largest_transfer));
    SetLastError(0);
    BOOL ok = ReadFile(as_handle(h), buffer, ask, &got, nullptr);
    const DWORD error = GetLastError();
    if (!ok && error == ERROR_MORE_DATA) return {true, got, 0};
    return {ok != FALSE, got, error};
}

// A message-mode pipe keeps what a read had no room for, so no input here
// is read by packets: such a pipe is looked ahead in, as a byte-mode one.
IoResult (*const next_packet_size)(Handle h) = nullptr;

OsError seek_back(Handle h, std::size_t count) {
    LONGLONG distance = -static_cast<LONGLONG>(count);
    LONG high = static_cast<LONG>(distance >> 32);
    SetLastError(0);
    DWORD low = SetFilePointer(as_handle(h), static_cast<LONG>(distance & 0xFFFF'FFFF), &high, FILE_CURRENT);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return GetLastError();
    return 0;
}

}  // namespace wrap16::platform
