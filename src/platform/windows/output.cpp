#include "platform/windows/system.h"

namespace wrap16::platform {

// A standard handle that is not there is replaced by the console screen; a
// null one stays, and its writes fail as writes to an invalid handle.
OpenResult standard_output() {
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    if (h != INVALID_HANDLE_VALUE) return {as_platform(h), 0};
    h = CreateFileA("CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {invalid_handle, GetLastError()};
    return {as_platform(h), 0};
}

OsError write_all(Handle h, const char* data, std::size_t size) {
    while (size > 0) {
        DWORD written = 0;
        const auto piece = static_cast<DWORD>(std::min<std::size_t>(size, largest_transfer));
        if (!WriteFile(as_handle(h), data, piece, &written, nullptr)) return GetLastError();
        if (written == 0) return ERROR_WRITE_FAULT;  // no progress: never spin
        data += written;
        size -= written;
    }
    return 0;
}

}  // namespace wrap16::platform
