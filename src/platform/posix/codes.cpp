#include "platform/platform.h"

namespace wrap16::platform {

// Codes of our own, outside errno's range. A write to a closed descriptor
// answers error_invalid_handle (EBADF says the same of a descriptor that is
// open but not for writing, which is a failed write). End of input is a
// read of 0 bytes, EPIPE no error of input, and EINTR never leaves the
// read: the next three never come from the system.
const OsError error_invalid_handle = 0xFFFF'FFFBu;
const OsError error_handle_eof = 0xFFFF'FFFFu;
const OsError error_broken_pipe = 0xFFFF'FFFEu;
const OsError error_operation_aborted = 0xFFFF'FFFDu;
const OsError error_peek_unsupported = 0xFFFF'FFFCu;

}  // namespace wrap16::platform
