#include "platform/platform.h"

namespace wrap16::platform {

// Codes of our own, above errno's range. EBADF also means a descriptor open but
// not for writing, so a closed one answers error_invalid_handle. Input ends with
// a 0-byte read, EPIPE is no input error, EINTR never leaves a read, and the
// look-ahead always waits itself: those four are never answered.
const OsError error_invalid_handle = 0xFFFF'FFFBu;
const OsError error_handle_eof = 0xFFFF'FFFFu;
const OsError error_broken_pipe = 0xFFFF'FFFEu;
const OsError error_operation_aborted = 0xFFFF'FFFDu;
const OsError error_peek_unsupported = 0xFFFF'FFFCu;
const OsError error_nothing_waiting = 0xFFFF'FFFAu;
const OsError error_hung_up = 0xFFFF'FFF9u;

}  // namespace wrap16::platform
