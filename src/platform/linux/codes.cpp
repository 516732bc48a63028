#include "platform/platform.h"

namespace wrap16::platform {

// All seven are codes of our own, above errno's range. A write to a closed
// descriptor answers error_invalid_handle (the system's EBADF also stands
// for a descriptor open but not for writing, which is a failed write). End
// of input is a read of 0 bytes, EPIPE is no error of input, and EINTR
// never leaves a read, so the next three are never answered; the look-ahead
// answers error_peek_unsupported where it cannot look, and always waits
// itself. error_hung_up stands for the EIO, or the end, that a hung-up
// terminal gives.
const OsError error_invalid_handle = 0xFFFF'FFFBu;
const OsError error_handle_eof = 0xFFFF'FFFFu;
const OsError error_broken_pipe = 0xFFFF'FFFEu;
const OsError error_operation_aborted = 0xFFFF'FFFDu;
const OsError error_peek_unsupported = 0xFFFF'FFFCu;
const OsError error_nothing_waiting = 0xFFFF'FFFAu;
const OsError error_hung_up = 0xFFFF'FFF9u;

}  // namespace wrap16::platform
