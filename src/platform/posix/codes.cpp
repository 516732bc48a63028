#include <cerrno>

#include "platform/platform.h"

namespace wrap16::platform {

// A closed descriptor plays the part of an invalid handle. End of input is
// a read of 0 bytes here, and EINTR never leaves the read, so the other
// three never come from the system.
const OsError error_invalid_handle = EBADF;
const OsError error_handle_eof = 0xFFFF'FFFFu;
const OsError error_broken_pipe = 0xFFFF'FFFEu;
const OsError error_operation_aborted = 0xFFFF'FFFDu;
const OsError error_peek_unsupported = 0xFFFF'FFFCu;

}  // namespace wrap16::platform
